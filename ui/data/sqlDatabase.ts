import * as sql from '../platform/sql'
import type { BatchStatement, EncodedRows, RowTable, SqlValue } from '../platform/sql'
import { databaseHold } from './databaseHold'

export type { BatchStatement, EncodedRows, RowTable, SqlValue }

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

  /** Whether this handle belongs to the work that holds the database (see `hold`). */
  private readonly holder: boolean

  /** The load this handle's statements were sent behind, or null when it had answered already. */
  private readonly loaded: Promise<unknown> | null

  private constructor(path: string, holder = false, loaded: Promise<unknown> | null = null) {
    this.path = path
    this.holder = holder
    this.loaded = loaded
  }

  /** The first load of a string in a process applies the migrations the core registered for it. */
  static async load(path: string): Promise<SqlDatabase> {
    return new SqlDatabase(await sql.load(path))
  }

  /**
   * Sends the load and answers a handle at once, without the load's round trip: the service
   * runs a connection's statements in the order sent, so those sent now run after the load.
   * Should the load fail, the service refuses them, and each rejects with the load's failure.
   */
  static opening(path: string): { db: SqlDatabase; loaded: Promise<void> } {
    const loaded = sql.load(path).then(() => undefined)
    return { db: new SqlDatabase(path, false, loaded), loaded }
  }

  /** The statement's answer, once the load it was sent behind has answered too. */
  private async behindLoad<T>(send: () => Promise<T>): Promise<T> {
    const answer = send()
    if (this.loaded === null) return answer
    // Refused as well when the load failed; the load's own failure is the one to tell.
    answer.catch(() => {})
    await this.loaded
    try {
      return await answer
    } catch (failure) {
      // Overtaken by a statement on a way of its own that reached the service before the load:
      // it ran nothing, and goes again now that the database is there.
      if (failure === `database ${this.path} is not loaded`) return send()
      throw failure
    }
  }

  /**
   * Runs `work` with a handle of its own while every other handle's
   * statements wait, so a restore's transaction holds nothing but its own
   * statements and an export reads one state. Holds run one after another.
   */
  static hold<T>(path: string, work: (db: SqlDatabase) => Promise<T>): Promise<T> {
    return databaseHold.run(() => work(new SqlDatabase(path, true)))
  }

  /** Undefined unless another piece of work holds the database; then settles once it lets go. */
  private turn(): Promise<void> | undefined {
    return this.holder ? undefined : databaseHold.whenFree()
  }

  /**
   * Sends the statement in the turn in which nothing holds the database, so no hold can begin
   * in between: at once when nothing does, else once the hold has ended and no other one has
   * begun while this one waited for it.
   */
  private async inTurn<T>(send: () => Promise<T>): Promise<T> {
    for (let wait = this.turn(); wait; wait = this.turn()) await wait
    return send()
  }

  async execute(query: string, values: SqlValue[] = []): Promise<QueryResult> {
    const [rowsAffected, lastInsertId] = await this.inTurn(() => this.behindLoad(() => sql.execute(this.path, query, values)))
    return { rowsAffected, lastInsertId }
  }

  /**
   * Runs the statements as one transaction in one call: all of them land or
   * none does, and nothing else sent for the connection runs in between. A
   * failure rejects with the failing statement's message.
   */
  async executeBatch(statements: BatchStatement[]): Promise<QueryResult[]> {
    return this.inTurn(() => this.behindLoad(() => sql.executeBatch(this.path, statements)))
  }

  /**
   * Runs one statement once per row of values (at most `MAX_ROWS_PER_CALL`
   * rows and `MAX_VALUES_PER_CALL` values in one call); the rows land together
   * or not at all, and inside an open transaction a failing row leaves the
   * transaction open.
   */
  async executeRows(query: string, rows: SqlValue[][]): Promise<QueryResult> {
    const [rowsAffected, lastInsertId] = await this.inTurn(() => sql.executeRows(this.path, query, rows))
    return { rowsAffected, lastInsertId }
  }

  async select<Row = Record<string, SqlValue>>(query: string, values: SqlValue[] = []): Promise<Row[]> {
    return this.inTurn(() => this.behindLoad(() => sql.select<Row>(this.path, query, values)))
  }

  /** The rows of `select` as tables of column names and row values, without an object per row. */
  async selectTables(query: string, values: SqlValue[] = []): Promise<RowTable[]> {
    return this.inTurn(() => this.behindLoad(() => sql.selectTables(this.path, query, values)))
  }

  /** The rows of `select` as the core's JSON text, unread, for a worker to read (see `sql.selectEncoded`). */
  async selectEncoded(query: string, values: SqlValue[] = []): Promise<EncodedRows> {
    return this.inTurn(() => this.behindLoad(() => sql.selectEncoded(this.path, query, values)))
  }

  async close(): Promise<void> {
    await sql.close(this.path)
  }
}
