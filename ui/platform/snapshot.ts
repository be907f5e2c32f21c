import { call } from './commands'
import { isDesktopShell } from './core'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    'plugin:vault|initialize': null
    'plugin:vault|load_client': null
    'plugin:vault|create_client': null
    /** The record's bytes, or null when there is none. */
    'plugin:vault|get_store_record': number[] | null
    'plugin:vault|save_store_record': null
    'plugin:vault|remove_store_record': unknown
    'plugin:vault|save': null
    'plugin:vault|destroy': null
  }
}

// The encrypted snapshot store of the core. Every call names the snapshot file;
// the core accepts only the one in the data folder in force. Record values are
// byte arrays; failures are the core's plain texts.

export interface SnapshotRecordStore {
  get(key: string): Promise<Uint8Array | null>
  insert(key: string, value: Uint8Array): Promise<void>
  remove(key: string): Promise<void>
}

export class SnapshotClient {
  constructor(
    private readonly snapshotPath: string,
    readonly name: string,
  ) {}

  getStore(): SnapshotRecordStore {
    const snapshotPath = this.snapshotPath
    const client = this.name
    return {
      async get(key) {
        const value = await call('plugin:vault|get_store_record', { snapshotPath, client, key })
        return value === null ? null : Uint8Array.from(value)
      },
      async insert(key, value) {
        await call('plugin:vault|save_store_record', {
          snapshotPath,
          client,
          key,
          value,
        })
      },
      async remove(key) {
        await call('plugin:vault|remove_store_record', { snapshotPath, client, key })
      },
    }
  }
}

/** Whether the core's snapshot store is there: it is not in browser preview mode. */
export function snapshotsAvailable(): boolean {
  return isDesktopShell()
}

/** A snapshot the core holds open in memory, keyed by its path. */
export class EncryptedSnapshot {
  private constructor(readonly path: string) {}

  /** Opens the file with the key derived from the password, or starts an empty snapshot when there is none. */
  static async load(path: string, password: string): Promise<EncryptedSnapshot> {
    await call('plugin:vault|initialize', { snapshotPath: path, password })
    return new EncryptedSnapshot(path)
  }

  async loadClient(name: string): Promise<SnapshotClient> {
    await call('plugin:vault|load_client', { snapshotPath: this.path, client: name })
    return new SnapshotClient(this.path, name)
  }

  async createClient(name: string): Promise<SnapshotClient> {
    await call('plugin:vault|create_client', { snapshotPath: this.path, client: name })
    return new SnapshotClient(this.path, name)
  }

  /** Writes the snapshot to its file, sealed with its key. */
  async save(): Promise<void> {
    await call('plugin:vault|save', { snapshotPath: this.path })
  }

  /** Closes the snapshot; the core wipes it and its key. */
  async unload(): Promise<void> {
    await call('plugin:vault|destroy', { snapshotPath: this.path })
  }
}
