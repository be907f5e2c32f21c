import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { watch } from 'vue'
import { installFakeVaultCore, SNAPSHOT_PATH } from '../testing/fakeVaultCore'
import {
  CLIPBOARD_WIPE_MS,
  useCredentialVault,
  type CredentialVault,
  NO_CREDENTIAL_MESSAGE,
  PASSWORD_TOO_SHORT_MESSAGE,
  PREVIEW_SETUP_MESSAGE,
  VAULT_DAMAGED_MESSAGE,
  VAULT_IDLE_MS,
  VAULT_LOCKED_MESSAGE,
  type VaultStatus,
} from './credentialVault'

const PASSWORD = 'correct horse 10'

async function unlockedVault() {
  const core = installFakeVaultCore()
  const vault = useCredentialVault()
  await vault.hydrate()
  await vault.setup(PASSWORD)
  core.calls.length = 0
  return { core, vault }
}

beforeEach(() => {
  setActivePinia(createPinia())
  vi.useFakeTimers()
  vi.setSystemTime(new Date('2026-03-02T09:00:00'))
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('status and setup', () => {
  it('is unavailable until initialized and tells a new listener at once', async () => {
    installFakeVaultCore()
    const vault = useCredentialVault()
    const seen: VaultStatus[] = []
    const stop = watch(() => vault.status, (status) => seen.push(status), { immediate: true, flush: 'sync' })
    expect(seen).toEqual(['unavailable'])
    await vault.hydrate()
    expect(seen).toEqual(['unavailable', 'uninitialized'])
    stop()
    await vault.setup(PASSWORD)
    expect(seen).toHaveLength(2)
  })

  it('stays unavailable in preview and refuses setup there', async () => {
    const vault = useCredentialVault()
    await vault.hydrate()
    expect(vault.status).toBe('unavailable')
    await expect(vault.setup(PASSWORD)).rejects.toThrow(PREVIEW_SETUP_MESSAGE)
  })

  it.each([
    ['9 characters', '123456789', false],
    ['10 characters', '1234567890', true],
  ])('setup with %s', async (_name, password, accepted) => {
    const core = installFakeVaultCore()
    const vault = useCredentialVault()
    await vault.hydrate()
    if (accepted) {
      await vault.setup(password)
      expect(vault.status).toBe('unlocked')
      expect(core.meta.initialized).toBe(true)
      expect(core.files.has(SNAPSHOT_PATH)).toBe(true)
    } else {
      await expect(vault.setup(password)).rejects.toThrow(PASSWORD_TOO_SHORT_MESSAGE)
      expect(core.calls).toEqual([])
      expect(vault.status).toBe('uninitialized')
    }
  })

  it('locks, refuses a wrong password with the core text, and opens with the right one', async () => {
    const { core, vault } = await unlockedVault()
    await vault.saveCredential('p1', { account: 'me@example.com', password: ' pw ' })
    await vault.lock()
    expect(vault.status).toBe('locked')
    expect(core.open.size).toBe(0)
    await expect(vault.getCredential('p1')).rejects.toThrow(VAULT_LOCKED_MESSAGE)

    const wrong = vault.unlock('wrong password!!')
    await expect(wrong).rejects.toBe('the vault cannot be opened with this key')
    expect(vault.status).toBe('locked')

    await vault.unlock(PASSWORD)
    expect(vault.status).toBe('unlocked')
    expect(await vault.getCredential('p1')).toEqual({ account: 'me@example.com', password: ' pw ' })
    expect(await vault.getCredential('p2')).toBeNull()
  })

  it('reads initialized from the meta file on the next start', async () => {
    const core = installFakeVaultCore()
    core.meta.initialized = true
    const vault = useCredentialVault()
    await vault.hydrate()
    expect(vault.status).toBe('locked')
    // No snapshot file although the meta says one was set up.
    await expect(vault.unlock(PASSWORD)).rejects.toThrow(VAULT_DAMAGED_MESSAGE)
    expect(core.calls).toContain('destroy')
    expect(core.open.size).toBe(0)
  })

  it('rejects a snapshot without the marker and closes it again', async () => {
    const { core, vault } = await unlockedVault()
    core.files.get(SNAPSHOT_PATH)!.clients.get('quillharbor-credentials')!.set('vault.marker', [1, 2, 3])
    await vault.lock()
    await expect(vault.unlock(PASSWORD)).rejects.toThrow(VAULT_DAMAGED_MESSAGE)
    expect(core.open.size).toBe(0)
    expect(vault.status).toBe('locked')
  })

  it.each([['save'], ['store.set'], ['store.save']])('a setup whose %s fails closes the snapshot again', async (step) => {
    const core = installFakeVaultCore()
    const vault = useCredentialVault()
    await vault.hydrate()
    core.failures[step] = '磁盘已满'
    await expect(vault.setup(PASSWORD)).rejects.toBe('磁盘已满')
    expect(core.open.size).toBe(0)
    expect(vault.store).toBeNull()
    expect(vault.status).toBe('uninitialized')
  })
})

describe('records', () => {
  it('removes many accounts with one save', async () => {
    const { core, vault } = await unlockedVault()
    for (const id of ['a', 'b', 'c']) await vault.saveCredential(id, { account: id, password: id })
    core.calls.length = 0
    await vault.removeCredentials(['a', 'b', 'c'])
    expect(core.calls.filter((call) => call === 'save')).toHaveLength(1)
    expect(core.calls.filter((call) => call === 'remove')).toHaveLength(3)
    expect(await vault.getCredential('a')).toBeNull()
  })

  it('sends the record as bytes, the form the bridge carries as base64', async () => {
    const { core, vault } = await unlockedVault()
    await vault.saveCredential('p', { account: 'y', password: 'x' })
    const sent = core.bridge.invoke.mock.calls.find(([name]) => name === 'plugin:vault|save_store_record')
    expect(Object.prototype.toString.call((sent?.[1] as { value: unknown }).value)).toBe('[object Uint8Array]')
  })

  it('stores the compact JSON with account first', async () => {
    const { core, vault } = await unlockedVault()
    await vault.saveCredential('p', { password: 'x', account: 'y' } as never)
    const bytes = core.open.get(SNAPSHOT_PATH)!.clients.get('quillharbor-credentials')!.get('credential:p')!
    expect(new TextDecoder().decode(Uint8Array.from(bytes))).toBe('{"account":"y","password":"x"}')
  })
})

describe('idle lock', () => {
  it('locks 300,000 ms after the last use', async () => {
    const { vault } = await unlockedVault()
    await vi.advanceTimersByTimeAsync(VAULT_IDLE_MS - 1)
    expect(vault.status).toBe('unlocked')
    await vi.advanceTimersByTimeAsync(1)
    expect(vault.status).toBe('locked')
  })

  it.each([
    [VAULT_IDLE_MS - 1, 'unlocked'],
    [VAULT_IDLE_MS, 'locked'],
  ])('an activity %i ms after the last use while the timer was held back leaves it %s', async (gap, expected) => {
    const { vault } = await unlockedVault()
    // The window was hidden: the clock moved on, the timer did not fire.
    vi.setSystemTime(Date.now() + gap)
    vault.activity()
    await vi.advanceTimersByTimeAsync(0)
    expect(vault.status).toBe(expected)
    if (expected === 'unlocked') {
      expect(vault.lastActivity).toBe(Date.now())
      await vi.advanceTimersByTimeAsync(VAULT_IDLE_MS - 1)
      expect(vault.status).toBe('unlocked')
    }
  })

  it.each([['locked'], ['uninitialized']])('activity while %s changes nothing', async (status) => {
    const { core, vault } = await unlockedVault()
    await vault.lock()
    if (status === 'uninitialized') vault.status = 'uninitialized'
    core.calls.length = 0
    vi.setSystemTime(Date.now() + VAULT_IDLE_MS * 2)
    vault.activity()
    await vi.advanceTimersByTimeAsync(VAULT_IDLE_MS)
    expect(vault.status).toBe(status)
    expect(core.calls).toEqual([])
  })
})

describe('copyField', () => {
  it('copies with its label and wipes 30 s later only while the clipboard still holds it', async () => {
    const { core, vault } = await unlockedVault()
    await vault.saveCredential('p', { account: 'me', password: 'pw-secret' })
    await vault.copyField('p', 'password')
    expect(core.state).toEqual({ clipboard: 'pw-secret', clipboardLabel: '栖羽台密码' })
    await vi.advanceTimersByTimeAsync(CLIPBOARD_WIPE_MS - 1)
    expect(core.state.clipboard).toBe('pw-secret')
    await vi.advanceTimersByTimeAsync(1)
    expect(core.state.clipboard).toBeNull()

    await vault.copyField('p', 'account')
    core.state.clipboard = 'copied by the user meanwhile'
    await vi.advanceTimersByTimeAsync(CLIPBOARD_WIPE_MS)
    expect(core.state.clipboard).toBe('copied by the user meanwhile')
  })

  it('overlapping copies each wipe only their own value', async () => {
    const { core, vault } = await unlockedVault()
    await vault.saveCredential('p', { account: 'me', password: 'pw-secret' })
    await vault.copyField('p', 'account')
    await vi.advanceTimersByTimeAsync(10_000)
    await vault.copyField('p', 'password')
    await vi.advanceTimersByTimeAsync(20_000) // the first wipe: the password stays
    expect(core.state.clipboard).toBe('pw-secret')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(core.state.clipboard).toBeNull()
  })

  it('the same value copied twice is wiped by the first timer', async () => {
    const { core, vault } = await unlockedVault()
    await vault.saveCredential('p', { account: 'me', password: 'pw-secret' })
    await vault.copyField('p', 'password')
    await vi.advanceTimersByTimeAsync(10_000)
    await vault.copyField('p', 'password')
    await vi.advanceTimersByTimeAsync(20_000)
    expect(core.state.clipboard).toBeNull()
  })

  it.each([
    ['no saved secret', async (vault: CredentialVault) => vault, NO_CREDENTIAL_MESSAGE],
    ['a locked vault', async (vault: CredentialVault) => (await vault.lock(), vault), VAULT_LOCKED_MESSAGE],
  ])('fails with %s', async (_name, prepare, message) => {
    const { vault } = await unlockedVault()
    await prepare(vault)
    await expect(vault.copyField('missing', 'password')).rejects.toThrow(message)
  })

  it('ignores a failing wipe', async () => {
    const { core, vault } = await unlockedVault()
    await vault.saveCredential('p', { account: 'me', password: 'pw-secret' })
    await vault.copyField('p', 'password')
    core.failures['clipboard.clear'] = '剪贴板不可用'
    await vi.advanceTimersByTimeAsync(CLIPBOARD_WIPE_MS)
    expect(core.calls).toContain('clipboard.clear')
  })
})
