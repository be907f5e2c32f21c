import { isDesktopShell } from '../platform/core'
import { startDatabase } from './database'
import type { SqlDatabase } from './sqlDatabase'

/*
 * The base of every table service of the page. A repository writes two
 * adapters with the same methods, one over the database of the desktop shell
 * and one over local storage for the browser preview, and lets the base pick:
 *
 *   const desktop = {
 *     async list() { return (await database()).select(THINGS_SQL.list) },
 *   }
 *   const preview = { async list() { return things.read() } }
 *   const things = previewRecords<Thing>('quillharbor.preview.things.v1')
 *   const adapter = () => pickAdapter(desktop, preview)
 *   export const thingsRepository = { list: () => adapter().list() }
 *
 * `pickAdapter` decides at each call, never once. `database()` answers the
 * page's one handle, opened on first use and shared by every repository; its
 * first statements go out right behind the load, not after its answer. A
 * failed open is not kept, so the next operation tries again.
 */

let shared: Promise<SqlDatabase> | null = null

/** The page's database handle, opened once by the connection string the core reports. */
export function database(): Promise<SqlDatabase> {
  if (shared === null) {
    const forget = () => {
      if (shared === opening) {
        shared = null
      }
    }
    const opening: Promise<SqlDatabase> = startDatabase().then(({ db, loaded }) => {
      loaded.catch(forget)
      return db
    })
    shared = opening
    opening.catch(forget)
  }
  return shared
}

/** The desktop adapter inside the shell, the preview adapter in a plain browser. */
export function pickAdapter<Adapter>(desktop: Adapter, preview: Adapter): Adapter {
  return isDesktopShell() ? desktop : preview
}

/** The records of one table in browser preview mode: a JSON array under one local-storage key. */
export function previewRecords<Row>(key: string) {
  return {
    key,
    read(): Row[] {
      const stored = localStorage.getItem(key)
      return stored === null ? [] : (JSON.parse(stored) as Row[])
    },
    write(rows: Row[]): void {
      localStorage.setItem(key, JSON.stringify(rows))
    },
  }
}
