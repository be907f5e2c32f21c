import { defineStore } from 'pinia'
import { markRaw, ref, shallowRef } from 'vue'
import { getDataDirectoryStatus } from '../data/dataDirectory'
import * as clipboard from '../platform/clipboard'
import { join } from '../platform/path'
import { EncryptedSnapshot, snapshotsAvailable, type SnapshotRecordStore } from '../platform/snapshot'
import { KeyValueStore } from '../platform/store'
import { InactivityTimer } from './inactivityTimer'

export type VaultStatus = 'unavailable' | 'uninitialized' | 'locked' | 'unlocked'

/** One account's secret, stored as the UTF-8 bytes of its compact JSON. */
export interface SavedCredential {
  account: string
  password: string
}

export type CredentialField = keyof SavedCredential

export const VAULT_FILE_NAME = 'credentials.hold'
export const VAULT_META_FILE = 'vault.meta.json'
export const VAULT_CLIENT = 'quillharbor-credentials'
export const VAULT_MARKER_KEY = 'vault.marker'
/** Written at setup and compared at unlock: a snapshot that opens but lacks it is not ours. */
export const VAULT_MARKER_TEXT = 'qh-vault-ok-v1'
export const VAULT_IDLE_MS = 300_000
export const CLIPBOARD_WIPE_MS = 30_000
export const MIN_MASTER_PASSWORD_LENGTH = 10

export const VAULT_LOCKED_MESSAGE = '请先打开账号保险库'
export const VAULT_DAMAGED_MESSAGE = '主密码不正确，或保险库文件已经损坏'
export const NO_CREDENTIAL_MESSAGE = '这个入口还没有保存凭证'
export const PASSWORD_TOO_SHORT_MESSAGE = '主密码至少需要 10 个字符'
export const PREVIEW_SETUP_MESSAGE = '请在桌面端设置凭证保险库'

const CLIPBOARD_LABELS: Record<CredentialField, string> = { account: '栖羽台账号', password: '栖羽台密码' }

const encoder = new TextEncoder()
const decoder = new TextDecoder()

/**
 * The page's one way to the account secrets. The snapshot lives in the core;
 * the page holds only its handle while unlocked, and no password after a call.
 * Its life: `hydrate` reads whether a vault was set up, `lock` closes it (idle,
 * by the user, before the data folder moves), `dispose` when the page goes away.
 */
export const useCredentialVault = defineStore('credentialVault', () => {
  const status = ref<VaultStatus>('unavailable')
  // The core's handles, not page state: nothing of them is shown or watched.
  const snapshot = shallowRef<EncryptedSnapshot | null>(null)
  const store = shallowRef<SnapshotRecordStore | null>(null)
  const idle = new InactivityTimer(VAULT_IDLE_MS, () => {
    lock().catch(() => {
      // The next activity or lock tries again; a failed destroy keeps the state as it was.
    })
  })
  /** When the unlocked vault was last used, as the idle timer counts it. */
  const lastActivity = ref(0)

  async function hydrate(): Promise<void> {
    if (!snapshotsAvailable()) {
      status.value = 'unavailable'
      return
    }
    const meta = await KeyValueStore.load(VAULT_META_FILE, { autoSave: true })
    const initialized = await meta.get<boolean>('initialized')
    status.value = initialized ? 'locked' : 'uninitialized'
  }

  async function vaultPath(): Promise<string> {
    const folder = await getDataDirectoryStatus()
    return join(folder.path, VAULT_FILE_NAME)
  }

  async function attach(password: string, create: boolean): Promise<void> {
    const opened = await EncryptedSnapshot.load(await vaultPath(), password)
    try {
      let client
      try {
        client = await opened.loadClient(VAULT_CLIENT)
      } catch {
        if (!create) {
          throw new Error(VAULT_DAMAGED_MESSAGE)
        }
        client = await opened.createClient(VAULT_CLIENT)
      }
      const records = client.getStore()
      if (create) {
        await records.insert(VAULT_MARKER_KEY, encoder.encode(VAULT_MARKER_TEXT))
      } else {
        const marker = await records.get(VAULT_MARKER_KEY)
        if (marker === null || decoder.decode(marker) !== VAULT_MARKER_TEXT) {
          throw new Error(VAULT_DAMAGED_MESSAGE)
        }
      }
      snapshot.value = markRaw(opened)
      store.value = markRaw(records)
    } catch (failure) {
      // What the core opened must not stay open behind a failed attach.
      await opened.unload().catch(() => {})
      throw failure
    }
  }

  async function setup(password: string): Promise<void> {
    if (!snapshotsAvailable()) {
      throw new Error(PREVIEW_SETUP_MESSAGE)
    }
    if (password.length < MIN_MASTER_PASSWORD_LENGTH) {
      throw new Error(PASSWORD_TOO_SHORT_MESSAGE)
    }
    await attach(password, true)
    try {
      await snapshot.value!.save()
      const meta = await KeyValueStore.load(VAULT_META_FILE, { autoSave: true })
      await meta.set('initialized', true)
      await meta.save()
    } catch (failure) {
      // A setup that did not finish leaves no open snapshot behind.
      const opened = snapshot.value
      snapshot.value = null
      store.value = null
      await opened?.unload().catch(() => {})
      throw failure
    }
    status.value = 'unlocked'
    touch()
  }

  async function unlock(password: string): Promise<void> {
    if (status.value === 'uninitialized') {
      return setup(password)
    }
    await attach(password, false)
    status.value = 'unlocked'
    touch()
  }

  async function lock(): Promise<void> {
    idle.stop()
    if (snapshot.value !== null) {
      await snapshot.value.unload()
    }
    snapshot.value = null
    store.value = null
    if (status.value !== 'unavailable' && status.value !== 'uninitialized') {
      status.value = 'locked'
    }
  }

  /** The page goes away: the snapshot is closed in the core and no timer is left. */
  function dispose(): Promise<void> {
    return lock()
  }

  function touch(): void {
    if (status.value === 'unlocked') {
      idle.touch()
      lastActivity.value = idle.lastActivity
    }
  }

  function activity(): void {
    if (status.value === 'unlocked' && !idle.check()) {
      lastActivity.value = idle.lastActivity
    }
  }

  function requireStore(): SnapshotRecordStore {
    if (store.value === null || status.value !== 'unlocked') {
      throw new Error(VAULT_LOCKED_MESSAGE)
    }
    touch()
    return store.value
  }

  function key(profileId: string): string {
    return `credential:${profileId}`
  }

  async function saveCredential(profileId: string, credential: SavedCredential): Promise<void> {
    const records = requireStore()
    const text = JSON.stringify({ account: credential.account, password: credential.password })
    await records.insert(key(profileId), encoder.encode(text))
    await snapshot.value!.save()
  }

  async function getCredential(profileId: string): Promise<SavedCredential | null> {
    const records = requireStore()
    const bytes = await records.get(key(profileId))
    if (bytes === null) {
      return null
    }
    const parsed = JSON.parse(decoder.decode(bytes)) as Partial<SavedCredential>
    return { account: String(parsed.account ?? ''), password: String(parsed.password ?? '') }
  }

  /** Removes several accounts' secrets with one write of the snapshot. */
  async function removeCredentials(profileIds: readonly string[]): Promise<void> {
    const records = requireStore()
    for (const id of profileIds) {
      await records.remove(key(id))
    }
    await snapshot.value!.save()
  }

  function removeCredential(profileId: string): Promise<void> {
    return removeCredentials([profileId])
  }

  async function copyField(profileId: string, field: CredentialField): Promise<void> {
    const credential = await getCredential(profileId)
    if (credential === null) {
      throw new Error(NO_CREDENTIAL_MESSAGE)
    }
    const value = credential[field]
    await clipboard.writeText(value, CLIPBOARD_LABELS[field])
    setTimeout(() => {
      // Only our own copy is wiped: something the user copied since stays.
      clipboard
        .readText()
        .then((current) => (current === value ? clipboard.clear() : null))
        .catch(() => {})
    }, CLIPBOARD_WIPE_MS)
  }

  return {
    status,
    snapshot,
    store,
    lastActivity,
    hydrate,
    setup,
    unlock,
    lock,
    dispose,
    touch,
    activity,
    requireStore,
    saveCredential,
    getCredential,
    removeCredential,
    removeCredentials,
    copyField,
  }
})

export type CredentialVault = ReturnType<typeof useCredentialVault>
