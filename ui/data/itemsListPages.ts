import type { RowTable, SqlDatabase, SqlValue } from './sqlDatabase'
import { ITEMS_SQL, tablesToItems } from './itemsStatements'
import type { WorkItem } from './workItems'

/**
 * Rows of one page of the list. Each page's answer stays under the size the bridge hands over
 * in one reply (about 240 bytes a row with notes, 4 MiB a reply), so none goes through the
 * side door, and the page never holds more than one page's answer and its parse at once.
 */
export const LIST_PAGE_ROWS = 8000

/** Where the list stands after a page: the order key, the creation time and the id of its last row. */
interface Key {
  at: SqlValue
  createdAt: SqlValue
  id: SqlValue
}

function lastKey(tables: readonly RowTable[]): Key | null {
  for (let t = tables.length - 1; t >= 0; t--) {
    const { columns, rows } = tables[t]
    const row = rows[rows.length - 1]
    if (row === undefined) continue
    // As in a row's object, a name given twice holds its last value.
    const value = (name: string) => (row[columns.lastIndexOf(name)] ?? null) as SqlValue
    return { at: value('start_at') ?? value('due_at'), createdAt: value('created_at'), id: value('id') }
  }
  return null
}

function rowCount(tables: readonly RowTable[]): number {
  return tables.reduce((sum, table) => sum + table.rows.length, 0)
}

function pageAfter(db: SqlDatabase, key: Key | null, rows: number): Promise<RowTable[]> {
  if (key !== null && key.at !== null) {
    return db.selectTables(ITEMS_SQL.listPageAfter, ['cancelled', rows, key.at, key.createdAt, key.id])
  }
  return db.selectTables(ITEMS_SQL.listPage, ['cancelled', rows, key?.createdAt ?? null, key?.id ?? null])
}

/**
 * The records of `ITEMS_SQL.list`, in its order, read in pages of `rows` rows ordered by the
 * list's own keys, each page starting right after the last row of the one before. The caller
 * holds the database for the whole read, so no write lands between two pages and the pages
 * are one state. The next page is asked for before this one's records are made, so the
 * service reads it meanwhile. A failed page fails the whole read.
 */
export async function readListInPages(db: SqlDatabase, rows: number = LIST_PAGE_ROWS): Promise<WorkItem[]> {
  const items: WorkItem[] = []
  let page = pageAfter(db, null, rows)
  for (;;) {
    const tables = await page
    const full = rowCount(tables) >= rows
    if (full) {
      page = pageAfter(db, lastKey(tables), rows)
      // A failure of the next page is taken when it is awaited; until then it is not unhandled.
      page.catch(() => {})
    }
    tablesToItems(tables, items)
    if (!full) return items
  }
}
