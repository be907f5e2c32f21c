import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeVaultCore } from '../testing/fakeVaultCore'

const PASSWORD = 'correct horse 10'

/** A fresh page: the vault store and its status start anew. */
async function mountSection(prepare?: (vault: import('./credentialVault').CredentialVault) => Promise<void>) {
  vi.resetModules()
  setActivePinia(createPinia())
  const { useCredentialVault } = await import('./credentialVault')
  const { default: VaultAccountsSection } = await import('./VaultAccountsSection.vue')
  const credentialVault = useCredentialVault()
  await credentialVault.hydrate()
  await prepare?.(credentialVault)
  const wrapper = mount(VaultAccountsSection, {
    props: { busyKey: '' },
    attachTo: document.body,
  })
  await flushPromises()
  return { wrapper, vault: credentialVault }
}

const text = (wrapper: VueWrapper) => document.body.textContent ?? wrapper.text()
const dialog = () => document.querySelector('[data-testid="vault-dialog"]')
const input = (id: string) => document.querySelector<HTMLInputElement>(`[data-testid="${id}"]`)!

async function type(id: string, value: string) {
  const field = input(id)
  field.value = value
  field.dispatchEvent(new Event('input'))
  await flushPromises()
}

async function submit() {
  document.querySelector('form')!.dispatchEvent(new Event('submit'))
  await flushPromises()
}

let mounted: VueWrapper | null = null

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
})

afterEach(() => {
  mounted?.unmount()
  mounted = null
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('the accounts section', () => {
  it.each([
    ['unavailable', false, '仅桌面端可用', null],
    ['uninitialized', true, '尚未启用', '设置主密码并启用'],
    ['locked', true, '保险库已关闭', '打开账号保险库'],
    ['unlocked', true, '账号可用', '关闭账号保险库'],
  ])('shows %s with its label and button', async (status, desktop, label, buttonText) => {
    if (desktop) {
      const core = installFakeVaultCore()
      if (status === 'locked') core.meta.initialized = true
    }
    const { wrapper } = await mountSection(async (vault) => {
      if (status === 'unlocked') await vault.setup(PASSWORD)
    })
    mounted = wrapper
    expect(wrapper.get('[data-testid="vault-status-label"]').text()).toBe(label)
    const button = wrapper.find('[data-testid="vault-open"], [data-testid="vault-close"]')
    expect(button.exists() ? button.text() : null).toBe(buttonText)
    expect(wrapper.text()).toContain(
      status === 'unlocked' ? '现在可以在“应用与网站”中使用账号资料。' : '打开后，才可以在“应用与网站”中使用账号资料。',
    )
  })

  it.each([
    ['a short password', '123456789', '123456789', '主密码至少需要 10 个字符'],
    ['a confirmation that differs', PASSWORD, `${PASSWORD}x`, '两次输入的主密码不一致'],
  ])('refuses %s in the error line without calling the core', async (_name, password, confirmation, message) => {
    const core = installFakeVaultCore()
    const { wrapper } = await mountSection()
    mounted = wrapper
    await wrapper.get('[data-testid="vault-open"]').trigger('click')
    expect(text(wrapper)).toContain('设置主密码')
    expect(text(wrapper)).toContain('创建并打开')
    await type('vault-password', password)
    await type('vault-password-confirm', confirmation)
    await submit()
    expect(document.querySelector('[data-testid="vault-error"]')?.textContent).toBe(message)
    expect(core.calls).toEqual([])
  })

  it('sets up, toasts, empties the fields and hands the busy key back', async () => {
    const core = installFakeVaultCore()
    const { wrapper, vault } = await mountSection()
    mounted = wrapper
    await wrapper.get('[data-testid="vault-open"]').trigger('click')
    await type('vault-password', PASSWORD)
    await type('vault-password-confirm', PASSWORD)
    await submit()
    expect(vault.status).toBe('unlocked')
    expect(core.meta.initialized).toBe(true)
    expect(dialog()).toBeNull()
    expect(wrapper.emitted('toast')).toEqual([['账号保险库已打开']])
    expect(wrapper.emitted('busy')).toEqual([['vault'], [null]])
    expect(wrapper.get('[data-testid="vault-status-label"]').text()).toBe('账号可用')

    await wrapper.get('[data-testid="vault-close"]').trigger('click')
    await flushPromises()
    expect(wrapper.emitted('toast')!.at(-1)).toEqual(['账号保险库已关闭'])
    expect(wrapper.get('[data-testid="vault-status-label"]').text()).toBe('保险库已关闭')
    // Opened again, the dialog asks once and its fields are empty.
    await wrapper.get('[data-testid="vault-open"]').trigger('click')
    expect(input('vault-password').value).toBe('')
    expect(document.querySelector('[data-testid="vault-password-confirm"]')).toBeNull()
    expect(text(wrapper)).toContain('打开保险库')
  })

  it.each([
    ['a wrong password', async () => {}, '无法打开账号保险库'],
    [
      'a damaged vault',
      async (core: ReturnType<typeof installFakeVaultCore>) => {
        core.files.get('/home/user/.local/share/com.quillharbor.desktop/credentials.hold')!.clients.clear()
      },
      '主密码不正确，或保险库文件已经损坏',
    ],
  ])('shows %s in the error line and stays locked', async (name, damage, message) => {
    const core = installFakeVaultCore()
    const { wrapper, vault } = await mountSection(async (v) => {
      await v.setup(PASSWORD)
      await v.lock()
    })
    mounted = wrapper
    await damage(core)
    await wrapper.get('[data-testid="vault-open"]').trigger('click')
    await type('vault-password', name === 'a wrong password' ? 'not the password' : PASSWORD)
    await submit()
    expect(document.querySelector('[data-testid="vault-error"]')?.textContent).toBe(message)
    expect(vault.status).toBe('locked')
    expect(dialog()).not.toBeNull()
  })

  it('cancel closes the dialog and forgets what was typed', async () => {
    installFakeVaultCore()
    const { wrapper } = await mountSection()
    mounted = wrapper
    await wrapper.get('[data-testid="vault-open"]').trigger('click')
    await type('vault-password', 'half typed secret')
    const cancel = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === '取消')!
    cancel.click()
    await flushPromises()
    expect(dialog()).toBeNull()
    await wrapper.get('[data-testid="vault-open"]').trigger('click')
    expect(input('vault-password').value).toBe('')
  })

  it('follows an idle lock while mounted', async () => {
    installFakeVaultCore()
    const { wrapper } = await mountSection(async (v) => v.setup(PASSWORD))
    mounted = wrapper
    await vi.advanceTimersByTimeAsync(300_000)
    expect(wrapper.get('[data-testid="vault-status-label"]').text()).toBe('保险库已关闭')
  })
})
