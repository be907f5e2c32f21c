import * as sql from '../platform/sql'
import type { BatchStatement, SqlValue } from '../platform/sql'

export type { BatchStatement, SqlValue }

export interface QueryResult {
  rowsAffected: number
  lastInsertId: number
}

/**
 * A handle of one database of the SQL service. Statements use "$1", "$2", …
 * for the values array, counted from 1. All statements sent for one connection
 * string run in the order sent on one connection, which is what lets
 * "BEGIN IMMEDIATE" … "COMMIT" sent as separate calls form a transaction.
 *
 * Every failure is the service's own message as a plain string, passed on
 * untouched: views decide what to show for it.
 */
export class SqlDatabase {
  /** The connection string this handle sends with every statement. */
  readonly path: string

  private constructor(path: string) {
    this.path = path
  }

  /** The first load of a string in a process applies the migrations the core registered for it. */
  static async load(path: string): Promise<SqlDatabase> {
    return new SqlDatabase(await sql.load(path))
  }

  async execute(query: string, values: SqlValue[] = []): Promise<QueryResult> {
    const [rowsAffected, lastInsertId] = await sql.execute(this.path, query, values)
    return { rowsAffected, lastInsertId }
  }

  /**
   * Runs the statements as one transaction in one call: all of them land or
   * none does, and nothing else sent for the connection runs in between. A
   * failure rejects with the failing statement's message.
   */
  async executeBatch(statements: BatchStatement[]): Promise<QueryResult[]> {
    return sql.executeBatch(this.path, statements)
  }

  select<Row = Record<string, SqlValue>>(query: string, values: SqlValue[] = []): Promise<Row[]> {
    return sql.select<Row>(this.path, query, values)
  }

  async close(): Promise<void> {
    await sql.close(this.path)
  }
}
