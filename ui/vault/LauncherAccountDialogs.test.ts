import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { ref } from 'vue'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { CredentialProfile } from '../data/credentialProfilesRepository'
import type { LaunchTarget } from '../data/launchTargetsRepository'
import type { LauncherAccountContext } from '../launcher/launcherAccounts'
import { installFakeVaultCore } from '../testing/fakeVaultCore'

const profile = (id: string, label: string, isDefault: boolean): CredentialProfile => ({
  id, targetId: 't', label, credentialRef: `credential:${id}`, isDefault, createdAt: 1, updatedAt: 1,
})

const target: LaunchTarget = {
  id: 't', targetType: 'site', name: '示例站点', target: 'https://example.com', favorite: false, credentialRef: null,
  credentialCount: 2, browserProfileId: null, categoryId: null, faviconUrl: null, createdAt: 0, updatedAt: 0,
}

/** The dialogs over the page's one flow, with the database answering the given profiles. */
async function mountDialogs(profiles: CredentialProfile[]) {
  vi.resetModules()
  installFakeVaultCore()
  setActivePinia(createPinia())
  const { useCredentialVault } = await import('./credentialVault')
  const credentialVault = useCredentialVault()
  await credentialVault.hydrate()
  await credentialVault.setup('correct horse 10')
  const repository = await import('../data/credentialProfilesRepository')
  vi.spyOn(repository.credentialProfilesRepository, 'list').mockResolvedValue(profiles)
  const launcherAccountFlow = (await import('./launcherAccountFlow')).useLauncherAccountFlow().flow
  const { default: LauncherAccountDialogs } = await import('./LauncherAccountDialogs.vue')
  const context: LauncherAccountContext = {
    targetList: ref([target]),
    credentialProfilesByTarget: ref({}),
    saving: ref(false),
    vaultStatus: ref('unlocked'),
    showToast: vi.fn(),
  }
  const wrapper = mount(LauncherAccountDialogs, { props: { context }, attachTo: document.body })
  await launcherAccountFlow.openAccountManager(context, target)
  await flushPromises()
  return { wrapper, flow: launcherAccountFlow }
}

const manager = () => document.querySelector('[data-testid="account-manager"]') as HTMLElement | null

afterEach(() => {
  document.body.innerHTML = ''
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('the account manager', () => {
  it('lists the accounts with the default first and a make-default button only for the others', async () => {
    const { wrapper } = await mountDialogs([profile('a', '工作账号', true), profile('b', '个人账号', false)])
    const rows = [...manager()!.querySelectorAll('.vault-account-row')]
    expect(rows.map((row) => row.querySelector('strong')!.textContent)).toEqual(['工作账号', '个人账号'])
    expect(rows.map((row) => row.querySelector('.vault-account-text span')!.textContent)).toEqual(['默认账号', '已保护账号'])
    expect(rows.map((row) => row.querySelector('[aria-label="设为默认账号"]') !== null)).toEqual([false, true])
    expect(rows.map((row) => row.querySelector('.vault-avatar')!.textContent)).toEqual(['工', '个'])
    expect(manager()!.querySelector('h2')!.textContent).toBe('示例站点')
    wrapper.unmount()
  })

  it('shows the empty state, and a form whose save stays disabled until it is complete', async () => {
    const { wrapper, flow } = await mountDialogs([])
    expect(manager()!.textContent).toContain('还没有账号')
    expect(manager()!.textContent).toContain('账号密码会加密保存在这台电脑上，不会上传网络。')
    ;(manager()!.querySelector('[data-testid="add-account"]') as HTMLButtonElement).click()
    await flushPromises()
    const save = () => manager()!.querySelector<HTMLButtonElement>('[data-testid="save-account"]')!
    expect(save().disabled).toBe(true)
    expect(manager()!.querySelector('[data-testid="delete-account"]')).toBeNull()
    flow.accountLabel.value = '  '
    flow.accountForm.value = { account: 'me', password: 'pw' }
    await flushPromises()
    expect(save().disabled).toBe(true)
    flow.accountLabel.value = '工作账号'
    await flushPromises()
    expect(save().disabled).toBe(false)
    const toggle = manager()!.querySelector<HTMLButtonElement>('[aria-label="显示密码"]')!
    toggle.click()
    await flushPromises()
    expect(manager()!.querySelector<HTMLInputElement>('[data-testid="account-password"]')!.type).toBe('text')
    expect(manager()!.querySelector('[aria-label="隐藏密码"]')).not.toBeNull()
    // Taken down, nothing typed stays in the flow.
    wrapper.unmount()
    expect(flow.accountForm.value).toEqual({ account: '', password: '' })
    expect(flow.accountManagerOpen.value).toBe(false)
  })
})
