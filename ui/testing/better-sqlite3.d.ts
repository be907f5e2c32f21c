// The few parts of better-sqlite3 that the tests' SQL service uses. Its own
// declarations would bring Node's types into the page's program.
declare module 'better-sqlite3' {
  interface RunResult {
    changes: number
    lastInsertRowid: number | bigint
  }

  interface Statement {
    readonly reader: boolean
    /** Named parameters as one object, or positional ones in order. */
    run(...parameters: unknown[]): RunResult
    all(parameters?: Record<string, unknown>): Record<string, unknown>[]
  }

  interface Database {
    prepare(source: string): Statement
    exec(source: string): this
    pragma(source: string): unknown
    close(): this
    readonly inTransaction: boolean
  }

  const Database: new (filename?: string) => Database
  export default Database
}
