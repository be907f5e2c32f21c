import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeVaultCore } from '../testing/fakeVaultCore'
import { useCredentialVault } from '../vault/credentialVault'
import { useLauncherAccountFlow } from '../vault/launcherAccountFlow'
import {
  disposeReminders,
  initializeVault,
  lockVault,
  onReminderEvent,
  reminderQueue,
  releaseReminderAttention,
  unloadVaultForMove,
} from './startup'

// The shell's start, the data folder's move and the shell's end are the only steps that set
// up, unload and dispose the page's stores; these are what each must leave behind.
beforeEach(() => {
  setActivePinia(createPinia())
})

describe('the page stores over their life', () => {
  const PASSWORD = 'correct horse 10'

  async function openVault() {
    const core = installFakeVaultCore()
    await initializeVault()
    expect(useCredentialVault().status).toBe('uninitialized')
    await useCredentialVault().setup(PASSWORD)
    return core
  }

  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })

  it.each([
    ['before the data folder moves', unloadVaultForMove],
    ['when the shell goes away', lockVault],
  ])('closes the open vault in the core %s, leaving no idle timer behind', async (_when, step) => {
    vi.useFakeTimers()
    const core = await openVault()
    expect(core.open.size).toBe(1)
    await step()
    expect(core.open.size).toBe(0)
    expect(useCredentialVault().status).toBe('locked')
    expect(vi.getTimerCount()).toBe(0)
  })

  it('empties the account dialogs when the shell goes away, so no typed password stays', async () => {
    await openVault()
    const { flow } = useLauncherAccountFlow()
    flow.dialog.show()
    flow.dialog.password.value = 'typed but not sent'
    flow.accountForm.value = { account: 'me', password: 'secret' }
    await lockVault()
    expect(flow.dialog.open.value).toBe(false)
    expect(flow.dialog.password.value).toBe('')
    expect(flow.accountForm.value).toEqual({ account: '', password: '' })
  })

  it('lets the window go at start and drops every reminder when the shell goes away', async () => {
    const core = installFakeVaultCore()
    const attention = () =>
      core.bridge.invoke.mock.calls.filter(([name]) => name === 'set_reminder_attention').map(([, args]) => (args as { active: boolean }).active)
    releaseReminderAttention()
    expect(attention()).toEqual([false])
    for (const itemId of ['a', 'b']) {
      onReminderEvent(new CustomEvent('quillharbor:reminder', { detail: { itemId, title: itemId } }))
    }
    expect(reminderQueue().shown.value?.itemId).toBe('a')
    expect(reminderQueue().waiting.value).toHaveLength(1)
    disposeReminders()
    expect(reminderQueue().shown.value).toBeNull()
    expect(reminderQueue().waiting.value).toEqual([])
    expect(attention()).toEqual([false, true, false])
  })
})
