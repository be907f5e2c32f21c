import { openDatabase } from './database'
import type { SqlDatabase } from './sqlDatabase'

/**
 * The handle one repository keeps for the page's life: opened on first use; a
 * failed open is not kept, so the next operation tries again.
 */
export function repositoryHandle(): () => Promise<SqlDatabase> {
  let database: Promise<SqlDatabase> | null = null
  return () => {
    if (database === null) {
      const opening = openDatabase()
      database = opening
      opening.catch(() => {
        if (database === opening) {
          database = null
        }
      })
    }
    return database
  }
}

/** One JSON array in local storage: the preview mode's records of one repository. */
export function previewArray<T>(key: string) {
  return {
    /** A missing key is an empty list; a damaged one fails every operation with the parse error. */
    read(): T[] {
      const stored = localStorage.getItem(key)
      return stored === null ? [] : (JSON.parse(stored) as T[])
    },
    write(records: T[]): void {
      localStorage.setItem(key, JSON.stringify(records))
    },
  }
}

/** Any non-zero integer reads back as true. */
export function flag(value: unknown): boolean {
  return value !== 0 && value !== null && value !== undefined && value !== false
}
