import { call } from './commands'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    'plugin:store|load': number
    /** The value and whether the key exists. */
    'plugin:store|get': [value: unknown, exists: boolean]
    'plugin:store|set': null
    'plugin:store|save': null
  }
}

export interface StoreLoadOptions {
  /** Let the service write the file after changes on its own. */
  autoSave?: boolean
  /** Values the store starts with when the file does not hold them yet. */
  defaults?: Record<string, unknown>
}

/**
 * One JSON key-value file kept by the core's store service. Opening the same
 * path again answers the same store with its current contents, so a short-lived
 * handle per operation sees what an earlier one set.
 */
export class KeyValueStore {
  private constructor(readonly rid: number) {}

  /** `path` is relative to the program's own application-data folder. */
  static async load(path: string, options: StoreLoadOptions = {}): Promise<KeyValueStore> {
    const rid = await call('plugin:store|load', { path, options })
    return new KeyValueStore(rid)
  }

  /** The stored value, or undefined when the key is absent. */
  async get<T = unknown>(key: string): Promise<T | undefined> {
    const [value, exists] = await call('plugin:store|get', { rid: this.rid, key })
    return exists ? (value as T) : undefined
  }

  async set(key: string, value: unknown): Promise<void> {
    await call('plugin:store|set', { rid: this.rid, key, value })
  }

  /** Writes the store to its file now. */
  async save(): Promise<void> {
    await call('plugin:store|save', { rid: this.rid })
  }
}
