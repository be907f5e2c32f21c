import { call, callForRowBytes, callForTables } from './commands'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    'plugin:sql|load': string
    'plugin:sql|execute': ExecuteAnswer
    /** One object per row, keyed by the column's alias or name. */
    'plugin:sql|select': Record<string, unknown>[]
    'plugin:sql|execute_batch': BatchAnswer[]
    /** The pair (rows affected over every row, last inserted row id). */
    'plugin:sql|execute_rows': ExecuteAnswer
    'plugin:sql|close': unknown
  }
}

/** What a statement may bind: the page writes flags as 0/1 and times as integer milliseconds. */
export type SqlValue = string | number | null

/** The service answers an execute with the pair (rows affected, last inserted row id). */
export type ExecuteAnswer = [rowsAffected: number, lastInsertId: number]

/** One statement of a batch with its values. */
export interface BatchStatement {
  query: string
  values: SqlValue[]
}

/** What one statement of a batch answers. */
export interface BatchAnswer {
  rowsAffected: number
  lastInsertId: number
}

/** Opens (or reuses) the database of a connection string; answers the same string. */
export function load(db: string): Promise<string> {
  return call('plugin:sql|load', { db })
}

export function execute(db: string, query: string, values: SqlValue[]): Promise<ExecuteAnswer> {
  return call('plugin:sql|execute', { db, query, values })
}

/** One object per row, keyed by the column's alias or name. */
export function select<Row>(db: string, query: string, values: SqlValue[]): Promise<Row[]> {
  return call('plugin:sql|select', { db, query, values }) as Promise<Row[]>
}

/** Rows of one statement: the column names once, in the statement's order, then each row's values in that order. */
export interface RowTable {
  readonly columns: readonly string[]
  readonly rows: readonly (readonly unknown[])[]
}

/**
 * The same rows as `select`, as tables of column names and row values, without an object per
 * row: for a caller that makes records of its own out of many rows. Rows come in the order
 * `select` gives them, table after table.
 */
export async function selectTables(db: string, query: string, values: SqlValue[]): Promise<RowTable[]> {
  const answer = await callForTables('plugin:sql|select', { db, query, values })
  return readTables(answer)
}

/** The `tables` member of an answer in the tables form; undefined for any other answer. */
function tablesMember(answer: unknown): unknown {
  return typeof answer === 'object' && answer !== null && !Array.isArray(answer) ? (answer as { tables?: unknown }).tables : undefined
}

/** The tables of a read answer: the core's tables form, or row objects. */
function readTables(answer: unknown): RowTable[] {
  const tables = tablesMember(answer)
  return Array.isArray(tables) ? (tables as RowTable[]) : tablesOfObjects(Array.isArray(answer) ? answer : [])
}

/**
 * A select's rows as the JSON text the core wrote, in UTF-8 and unread: the tables form
 * (`RowTable[]`) or row objects. Rows the bridge had to read itself come as tables.
 */
export type EncodedRows =
  | { readonly form: 'tables'; readonly json: Uint8Array }
  | { readonly form: 'objects'; readonly json: Uint8Array }
  | { readonly form: 'read'; readonly tables: readonly RowTable[] }

/**
 * The rows of `select`, for a worker to read: the page's main thread does not take in the
 * megabytes of JSON of a large answer. Rows come in the order `select` gives them.
 */
export async function selectEncoded(db: string, query: string, values: SqlValue[]): Promise<EncodedRows> {
  const answer = await callForRowBytes('plugin:sql|select', { db, query, values })
  if (ArrayBuffer.isView(answer)) return { form: 'objects', json: answer as Uint8Array }
  const tables = tablesMember(answer)
  if (ArrayBuffer.isView(tables)) return { form: 'tables', json: tables as Uint8Array }
  return { form: 'read', tables: readTables(answer) }
}

/**
 * Row objects (from a bridge that makes them whatever it is asked) as tables: one table for
 * each run of rows with the same keys in the same order.
 */
function tablesOfObjects(objects: readonly unknown[]): RowTable[] {
  const tables: { columns: string[]; rows: unknown[][] }[] = []
  let current: { columns: string[]; rows: unknown[][] } | undefined
  for (const object of objects) {
    const row = object as Record<string, unknown>
    const columns = Object.keys(row)
    if (current === undefined || columns.length !== current.columns.length || columns.some((name, k) => name !== current?.columns[k])) {
      current = { columns, rows: [] }
      tables.push(current)
    }
    current.rows.push(columns.map((name) => row[name]))
  }
  return tables
}

/**
 * Runs the statements in order as one transaction in one call: either all of
 * them land, or none does and the call rejects with the failing statement's
 * message. Nothing else sent for the connection runs in between.
 */
export function executeBatch(db: string, statements: BatchStatement[]): Promise<BatchAnswer[]> {
  return call('plugin:sql|execute_batch', { db, statements })
}

// What one execute_rows call may carry; a longer list goes in several calls.
export const MAX_ROWS_PER_CALL = 50_000
export const MAX_VALUES_PER_CALL = 1_000_000

/**
 * Runs one statement once per row of values, each row bringing exactly the
 * values its "$N" take. The rows land together or not at all: inside an open
 * transaction a failing row takes back only this call's rows, and the
 * transaction stays open for its owner to end.
 */
export function executeRows(db: string, query: string, rows: SqlValue[][]): Promise<ExecuteAnswer> {
  return call('plugin:sql|execute_rows', { db, query, rows })
}

export function close(db: string): Promise<unknown> {
  return call('plugin:sql|close', { db })
}
