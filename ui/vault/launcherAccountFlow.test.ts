import { createPinia, setActivePinia } from 'pinia'
import { ref, watch } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { CredentialProfile } from '../data/credentialProfilesRepository'
import type { LaunchTarget } from '../data/launchTargetsRepository'
import type { LauncherAccountContext } from '../launcher/launcherAccounts'
import { installFakeVaultCore } from '../testing/fakeVaultCore'
import { useCredentialVault } from './credentialVault'
import { createLauncherAccountFlow, PREVIEW_REFUSAL } from './launcherAccountFlow'

const PASSWORD = 'correct horse 10'

function site(id: string): LaunchTarget {
  return {
    id, targetType: 'site', name: `站点 ${id}`, target: `https://${id}.example`, favorite: false, credentialRef: null,
    credentialCount: 0, browserProfileId: null, categoryId: null, faviconUrl: null, createdAt: 0, updatedAt: 0,
  }
}

/** The credential-profile table in memory, with the repository's rules (first profile is the default). */
function fakeRepository() {
  const rows: CredentialProfile[] = []
  let next = 1
  const repository = {
    list: vi.fn(async (targetId: string) =>
      rows.filter((row) => row.targetId === targetId).sort((a, b) => Number(b.isDefault) - Number(a.isDefault)).map((row) => ({ ...row }))),
    create: vi.fn(async (targetId: string, label: string) => {
      const id = `p${next++}`
      const row = { id, targetId, label: label.trim(), credentialRef: `credential:${id}`, isDefault: !rows.some((r) => r.targetId === targetId), createdAt: next, updatedAt: next }
      rows.push(row)
      return { ...row }
    }),
    updateLabel: vi.fn(async (id: string, label: string) => {
      rows.find((row) => row.id === id)!.label = label.trim()
    }),
    setDefault: vi.fn(async (targetId: string, id: string) => {
      for (const row of rows) if (row.targetId === targetId) row.isDefault = row.id === id
    }),
    remove: vi.fn(async (id: string) => {
      rows.splice(rows.findIndex((row) => row.id === id), 1)
    }),
  }
  return { rows, repository }
}

async function setup({ desktop = true, unlocked = true } = {}) {
  const core = desktop ? installFakeVaultCore() : null
  setActivePinia(createPinia())
  const vault = useCredentialVault()
  await vault.hydrate()
  if (desktop) {
    await vault.setup(PASSWORD)
    if (!unlocked) await vault.lock()
  }
  const { rows, repository } = fakeRepository()
  const target = site('a')
  const toasts: string[] = []
  const context: LauncherAccountContext = {
    targetList: ref([target]),
    credentialProfilesByTarget: ref({ a: [] }),
    saving: ref(false),
    vaultStatus: ref(vault.status),
    showToast: (text) => toasts.push(text),
  }
  watch(() => vault.status, (status) => (context.vaultStatus.value = status), { immediate: true, flush: 'sync' })
  const flow = createLauncherAccountFlow(vault, repository)
  return { core, vault, rows, repository, target, toasts, context, flow }
}

async function addAccount(flow: ReturnType<typeof createLauncherAccountFlow>, label: string, account: string, password: string) {
  flow.openAccountForm()
  flow.accountLabel.value = label
  flow.accountForm.value = { account, password }
  await flow.saveAccount()
}

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('the vault dialog of the launcher', () => {
  it('refuses in preview with a toast and no dialog', async () => {
    const { flow, context, target, toasts } = await setup({ desktop: false })
    await flow.openAccountManager(context, target)
    expect(toasts).toEqual([PREVIEW_REFUSAL])
    expect(flow.dialog.open.value).toBe(false)
  })

  it('opens the account manager for the same target once the vault is open', async () => {
    const { flow, context, target, toasts } = await setup({ unlocked: false })
    await flow.openAccountManager(context, target)
    expect(flow.dialog.open.value).toBe(true)
    expect(flow.accountManagerOpen.value).toBe(false)
    flow.dialog.password.value = PASSWORD
    await flow.submitVaultDialog()
    expect(toasts).toEqual(['账号保险库已打开'])
    expect(flow.accountManagerOpen.value).toBe(true)
    expect(flow.accountManagerTarget.value?.id).toBe('a')
    expect(flow.dialog.password.value).toBe('')
  })

  it('shows a pending action that fails in the closed dialog and empties the fields on cancel', async () => {
    const { flow, context } = await setup({ unlocked: false })
    flow.openVaultDialog(context, async () => {
      throw new Error('删除失败了')
    })
    flow.dialog.password.value = PASSWORD
    await flow.submitVaultDialog()
    expect(flow.dialog.open.value).toBe(false)
    expect(flow.dialog.error.value).toBe('删除失败了')
    flow.openVaultDialog(context)
    flow.dialog.password.value = 'typed but cancelled'
    flow.closeVaultDialog()
    expect(flow.dialog.password.value).toBe('')
  })
})

describe('accounts', () => {
  it('saves a first default account and a second protected one', async () => {
    const { flow, context, target, toasts, vault } = await setup()
    await flow.openAccountManager(context, target)
    await addAccount(flow, '  工作账号 ', ' me@work ', ' pass word ')
    await addAccount(flow, '私人', 'me@home', 'home-pw')
    const shown = context.credentialProfilesByTarget.value.a
    expect(shown.map((p) => [p.label, p.isDefault])).toEqual([['工作账号', true], ['私人', false]])
    expect(target.credentialCount).toBe(2)
    expect(await vault.getCredential(shown[0].id)).toEqual({ account: 'me@work', password: ' pass word ' })
    expect(toasts.filter((t) => t === '账号已安全保存')).toHaveLength(2)
    expect(flow.accountForm.value).toEqual({ account: '', password: '' })
  })

  it.each([
    ['a label of spaces', '   ', 'me', 'pw'],
    ['an empty account', 'label', '  ', 'pw'],
    ['an empty password', 'label', 'me', ''],
  ])('does nothing with %s', async (_name, label, account, password) => {
    const { flow, context, target, repository } = await setup()
    await flow.openAccountManager(context, target)
    await addAccount(flow, label, account, password)
    expect(repository.create).not.toHaveBeenCalled()
  })

  it('writes no profile row while the vault is locked', async () => {
    const { flow, context, target, repository, vault } = await setup()
    await flow.openAccountManager(context, target)
    await vault.lock()
    await addAccount(flow, '工作账号', 'me', 'pw')
    expect(repository.create).not.toHaveBeenCalled()
    expect(flow.accountFormOpen.value).toBe(true)
    expect(context.saving.value).toBe(false)
  })

  it('a retry after a failed secret save adds no second profile', async () => {
    const { flow, context, target, repository, rows, core } = await setup()
    await flow.openAccountManager(context, target)
    core!.failures.save = '磁盘已满'
    await addAccount(flow, '工作账号', 'me', 'pw')
    expect(flow.accountFormOpen.value).toBe(true)
    delete core!.failures.save
    flow.accountLabel.value = '工作账号 2'
    await flow.saveAccount()
    expect(repository.create).toHaveBeenCalledTimes(1)
    expect(rows.map((row) => row.label)).toEqual(['工作账号 2'])
    expect(context.credentialProfilesByTarget.value.a).toHaveLength(1)
  })

  it('edits an account whose secret is missing with empty fields', async () => {
    const { flow, context, target, repository } = await setup()
    const profile = await repository.create('a', '旧账号')
    await flow.openAccountManager(context, target)
    await flow.editAccount(profile)
    expect(flow.accountFormOpen.value).toBe(true)
    expect(flow.accountLabel.value).toBe('旧账号')
    expect(flow.accountForm.value).toEqual({ account: '', password: '' })
  })

  it.each([[false], [true]])('deleting asks first (declined: %s) and removes the record and the row', async (declined) => {
    const { flow, context, target, core, rows } = await setup()
    await flow.openAccountManager(context, target)
    await addAccount(flow, '工作账号', 'me', 'pw')
    vi.stubGlobal('confirm', vi.fn(() => !declined))
    await flow.deleteAccount(context.credentialProfilesByTarget.value.a[0])
    expect(window.confirm).toHaveBeenCalledWith('确定删除账号“工作账号”吗？')
    const stored = core!.files.get('/home/user/.local/share/com.quillharbor.desktop/credentials.hold')!
    expect([...stored.clients.get('quillharbor-credentials')!.keys()].filter((k) => k.startsWith('credential:'))).toHaveLength(declined ? 1 : 0)
    expect(rows).toHaveLength(declined ? 1 : 0)
    expect(target.credentialCount).toBe(declined ? 1 : 0)
  })

  it('a locked vault stops a deletion before the row is touched', async () => {
    const { flow, context, target, vault, repository } = await setup()
    await flow.openAccountManager(context, target)
    await addAccount(flow, '工作账号', 'me', 'pw')
    await vault.lock()
    vi.stubGlobal('confirm', vi.fn(() => true))
    await flow.deleteAccount(context.credentialProfilesByTarget.value.a[0])
    expect(repository.remove).not.toHaveBeenCalled()
  })

  it('makes another account the default', async () => {
    const { flow, context, target, toasts } = await setup()
    await flow.openAccountManager(context, target)
    await addAccount(flow, '工作账号', 'me', 'pw')
    await addAccount(flow, '私人', 'me2', 'pw2')
    await flow.setDefaultAccount(context.credentialProfilesByTarget.value.a[1])
    expect(context.credentialProfilesByTarget.value.a.map((p) => p.isDefault)).toEqual([false, true])
    expect(toasts.at(-1)).toBe('私人 已设为默认')
  })
})

describe('copying', () => {
  it.each([
    ['account', 'me@work', '账号已复制，30 秒后清空剪贴板'],
    ['password', 'pw-secret', '密码已复制，30 秒后清空剪贴板'],
  ] as const)('quick copy of the %s of the default account', async (field, value, toast) => {
    const { flow, context, target, toasts, core } = await setup()
    await flow.openAccountManager(context, target)
    await addAccount(flow, '工作账号', 'me@work', 'pw-secret')
    await flow.quickCopy(context, target, field)
    expect(core!.state.clipboard).toBe(value)
    expect(toasts.at(-1)).toBe(toast)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(core!.state.clipboard).toBeNull()
  })

  it.each([
    ['a locked vault', '请先打开账号保险库'],
    ['no saved secret', '这个入口还没有保存凭证'],
    ['a failing clipboard', '复制失败'],
  ])('quick copy with %s tells why', async (name, message) => {
    const { flow, context, target, toasts, vault, repository, core } = await setup()
    await flow.openAccountManager(context, target)
    if (name === 'no saved secret') {
      const profile = await repository.create('a', '空账号')
      context.credentialProfilesByTarget.value = { a: [profile] }
    } else {
      await addAccount(flow, '工作账号', 'me', 'pw')
    }
    if (name === 'a locked vault') await vault.lock()
    if (name === 'a failing clipboard') core!.failures['clipboard.write'] = 'no display'
    await flow.quickCopy(context, target, 'password')
    expect(toasts.at(-1)).toBe(message)
    expect(flow.dialog.open.value).toBe(false)
  })

  it('quick copy without a listed account opens the account manager, through the vault dialog when locked', async () => {
    const { flow, context, target } = await setup({ unlocked: false })
    target.credentialCount = 1
    await flow.quickCopy(context, target, 'password')
    expect(flow.dialog.open.value).toBe(true)
    flow.dialog.password.value = PASSWORD
    await flow.submitVaultDialog()
    expect(flow.accountManagerOpen.value).toBe(true)
  })
})
