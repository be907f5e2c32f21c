import { invoke } from './core'

/** What a statement may bind: the page writes flags as 0/1 and times as integer milliseconds. */
export type SqlValue = string | number | null

/** The service answers an execute with the pair (rows affected, last inserted row id). */
export type ExecuteAnswer = [rowsAffected: number, lastInsertId: number]

/** Opens (or reuses) the database of a connection string; answers the same string. */
export function load(db: string): Promise<string> {
  return invoke<string>('plugin:sql|load', { db })
}

export function execute(db: string, query: string, values: SqlValue[]): Promise<ExecuteAnswer> {
  return invoke<ExecuteAnswer>('plugin:sql|execute', { db, query, values })
}

/** One object per row, keyed by the column's alias or name. */
export function select<Row>(db: string, query: string, values: SqlValue[]): Promise<Row[]> {
  return invoke<Row[]>('plugin:sql|select', { db, query, values })
}

export function close(db: string): Promise<unknown> {
  return invoke<unknown>('plugin:sql|close', { db })
}
