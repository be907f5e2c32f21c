import type { RowTable, SqlDatabase, SqlValue } from './sqlDatabase'
import { ITEMS_SQL, tablesToItems } from './itemsStatements'
import type { WorkItem } from './workItems'

/**
 * Rows of one page of the list. Each page's answer stays under the size the bridge hands over
 * in one reply (about 240 bytes a row with notes, 4 MiB a reply), so none goes through the
 * side door, and the page never holds more than a few pages' answers and their parse at once.
 */
export const LIST_PAGE_ROWS = 8000

/**
 * Pages asked for and not yet made into records. More than one, so the service reads the next
 * page while the bridge carries this one and the page parses it.
 */
export const LIST_PAGES_AHEAD = 2

/** Where a page ends: the order key, the creation time and the id of its last row. */
interface Key {
  at: SqlValue
  createdAt: SqlValue
  id: SqlValue
}

/** The keys of the tables' rows, in their order. */
function keysOf(tables: readonly RowTable[]): Key[] {
  return tables.flatMap(({ columns, rows }) => {
    // As in a row's object, a name given twice holds its last value.
    const [start, due, createdAt, id] = ['start_at', 'due_at', 'created_at', 'id'].map((name) => columns.lastIndexOf(name))
    const value = (row: readonly unknown[], at: number) => (row[at] ?? null) as SqlValue
    return rows.map((row) => ({ at: value(row, start) ?? value(row, due), createdAt: value(row, createdAt), id: value(row, id) }))
  })
}

function rowCount(tables: readonly RowTable[]): number {
  return tables.reduce((sum, table) => sum + table.rows.length, 0)
}

/** The `rows` rows of the list after `key`, or its first ones. */
function pageAfter(db: SqlDatabase, key: Key | null, rows: number): Promise<RowTable[]> {
  const page =
    key !== null && key.at !== null
      ? db.selectTables(ITEMS_SQL.listPageAfter, ['cancelled', rows, key.at, key.createdAt, key.id])
      : db.selectTables(ITEMS_SQL.list, ['cancelled', rows, key?.createdAt ?? null, key?.id ?? null])
  // A failure is taken when the page is awaited; one asked for ahead is not unhandled meanwhile.
  page.catch(() => {})
  return page
}

/**
 * The records of `ITEMS_SQL.listWhole`, in its order, read in pages of `rows` rows ordered by the
 * list's own keys. A list longer than one page asks for the second page and for the keys at
 * which every page ends, and from then on for each page a few ahead of the records made. The
 * caller holds the database for the whole read, so no write lands between two statements and
 * all of them read one state. A failed statement fails the whole read.
 */
export async function readListInPages(
  db: SqlDatabase,
  rows: number = LIST_PAGE_ROWS,
  ahead: number = LIST_PAGES_AHEAD,
): Promise<WorkItem[]> {
  const items: WorkItem[] = []
  const first = await pageAfter(db, null, rows)
  if (rowCount(first) < rows) return tablesToItems(first, items)
  // pages[n] holds the rows after ends[n]: the first one's end is known already.
  const firstKeys = keysOf(first)
  const pages = [pageAfter(db, firstKeys[firstKeys.length - 1], rows)]
  const ending = db.selectTables(ITEMS_SQL.listPageEnds, ['cancelled', rows])
  ending.catch(() => {})
  tablesToItems(first, items)
  const ends = keysOf(await ending)
  for (let page = 0; page < Math.max(ends.length, 1); page++) {
    while (pages.length < Math.min(page + ahead, ends.length)) pages.push(pageAfter(db, ends[pages.length], rows))
    tablesToItems(await pages[page], items)
  }
  return items
}
