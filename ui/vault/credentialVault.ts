import { getDataDirectoryStatus } from '../data/dataDirectory'
import * as clipboard from '../platform/clipboard'
import { isDesktopShell } from '../platform/core'
import { join } from '../platform/path'
import { EncryptedSnapshot, type SnapshotRecordStore } from '../platform/snapshot'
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

type Listener = (status: VaultStatus) => void

/**
 * The page's one way to the account secrets. The snapshot lives in the core;
 * the page holds only its handle while unlocked, and no password after a call.
 */
export class CredentialVault {
  status: VaultStatus = 'unavailable'
  snapshot: EncryptedSnapshot | null = null
  store: SnapshotRecordStore | null = null
  private readonly listeners = new Set<Listener>()
  private readonly idle = new InactivityTimer(VAULT_IDLE_MS, () => {
    this.lock().catch(() => {
      // The next activity or lock tries again; a failed destroy keeps the state as it was.
    })
  })

  get lastActivity(): number {
    return this.idle.lastActivity
  }

  setStatus(status: VaultStatus): void {
    this.status = status
    for (const listener of [...this.listeners]) {
      listener(status)
    }
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener)
    listener(this.status)
    return () => {
      this.listeners.delete(listener)
    }
  }

  async initialize(): Promise<void> {
    if (!isDesktopShell()) {
      this.setStatus('unavailable')
      return
    }
    const meta = await KeyValueStore.load(VAULT_META_FILE, { autoSave: true })
    const initialized = await meta.get<boolean>('initialized')
    this.setStatus(initialized ? 'locked' : 'uninitialized')
  }

  async vaultPath(): Promise<string> {
    const status = await getDataDirectoryStatus()
    return join(status.path, VAULT_FILE_NAME)
  }

  async attach(password: string, create: boolean): Promise<void> {
    const snapshot = await EncryptedSnapshot.load(await this.vaultPath(), password)
    try {
      let client
      try {
        client = await snapshot.loadClient(VAULT_CLIENT)
      } catch {
        if (!create) {
          throw new Error(VAULT_DAMAGED_MESSAGE)
        }
        client = await snapshot.createClient(VAULT_CLIENT)
      }
      const store = client.getStore()
      if (create) {
        await store.insert(VAULT_MARKER_KEY, encoder.encode(VAULT_MARKER_TEXT))
      } else {
        const marker = await store.get(VAULT_MARKER_KEY)
        if (marker === null || decoder.decode(marker) !== VAULT_MARKER_TEXT) {
          throw new Error(VAULT_DAMAGED_MESSAGE)
        }
      }
      this.snapshot = snapshot
      this.store = store
    } catch (failure) {
      // What the core opened must not stay open behind a failed attach.
      await snapshot.unload().catch(() => {})
      throw failure
    }
  }

  async setup(password: string): Promise<void> {
    if (!isDesktopShell()) {
      throw new Error(PREVIEW_SETUP_MESSAGE)
    }
    if (password.length < MIN_MASTER_PASSWORD_LENGTH) {
      throw new Error(PASSWORD_TOO_SHORT_MESSAGE)
    }
    await this.attach(password, true)
    try {
      await this.snapshot!.save()
      const meta = await KeyValueStore.load(VAULT_META_FILE, { autoSave: true })
      await meta.set('initialized', true)
      await meta.save()
    } catch (failure) {
      // A setup that did not finish leaves no open snapshot behind.
      const snapshot = this.snapshot
      this.snapshot = null
      this.store = null
      await snapshot?.unload().catch(() => {})
      throw failure
    }
    this.setStatus('unlocked')
    this.touch()
  }

  async unlock(password: string): Promise<void> {
    if (this.status === 'uninitialized') {
      return this.setup(password)
    }
    await this.attach(password, false)
    this.setStatus('unlocked')
    this.touch()
  }

  async lock(): Promise<void> {
    this.idle.stop()
    if (this.snapshot !== null) {
      await this.snapshot.unload()
    }
    this.snapshot = null
    this.store = null
    if (this.status !== 'unavailable' && this.status !== 'uninitialized') {
      this.setStatus('locked')
    }
  }

  touch(): void {
    if (this.status === 'unlocked') {
      this.idle.touch()
    }
  }

  activity(): void {
    if (this.status === 'unlocked') {
      this.idle.check()
    }
  }

  requireStore(): SnapshotRecordStore {
    if (this.store === null || this.status !== 'unlocked') {
      throw new Error(VAULT_LOCKED_MESSAGE)
    }
    this.touch()
    return this.store
  }

  key(profileId: string): string {
    return `credential:${profileId}`
  }

  async saveCredential(profileId: string, credential: SavedCredential): Promise<void> {
    const store = this.requireStore()
    const text = JSON.stringify({ account: credential.account, password: credential.password })
    await store.insert(this.key(profileId), encoder.encode(text))
    await this.snapshot!.save()
  }

  async getCredential(profileId: string): Promise<SavedCredential | null> {
    const store = this.requireStore()
    const bytes = await store.get(this.key(profileId))
    if (bytes === null) {
      return null
    }
    const parsed = JSON.parse(decoder.decode(bytes)) as Partial<SavedCredential>
    return { account: String(parsed.account ?? ''), password: String(parsed.password ?? '') }
  }

  async removeCredential(profileId: string): Promise<void> {
    await this.removeCredentials([profileId])
  }

  /** Removes several accounts' secrets with one write of the snapshot. */
  async removeCredentials(profileIds: readonly string[]): Promise<void> {
    const store = this.requireStore()
    for (const id of profileIds) {
      await store.remove(this.key(id))
    }
    await this.snapshot!.save()
  }

  async copyField(profileId: string, field: CredentialField): Promise<void> {
    const credential = await this.getCredential(profileId)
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
}

export const credentialVault = new CredentialVault()
