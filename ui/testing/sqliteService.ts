import Database from 'better-sqlite3'
import { installFakeBridge } from './fakeBridge'

export const TEST_DATABASE_URL = 'sqlite:/home/u/.local/share/quillharbor/quillharbor.db'

const migrationFiles = import.meta.glob<string>('../../src/migrations/*.sql', {
  query: '?raw',
  import: 'default',
  eager: true,
})

/** The core's migrations in version order, read from the files the core embeds, so they are never copied. */
export function coreMigrations(): { version: number; description: string; sql: string }[] {
  const migrations = Object.entries(migrationFiles).map(([path, sql]) => {
    const match = /(\d+)_(\w+)\.sql$/.exec(path)
    if (match === null) {
      throw new Error(`migration file ${path} is not named VERSION_DESCRIPTION.sql`)
    }
    return { version: Number(match[1]), description: match[2], sql }
  })
  if (migrations.length === 0) {
    throw new Error('no migrations found in src/migrations')
  }
  return migrations.sort((a, b) => a.version - b.version)
}

type Values = unknown[]

/** Binds "$N" to the N-th value as the core does; whole numbers go in as integers. */
function parameters(values: Values): Record<string, unknown> {
  const bound: Record<string, unknown> = {}
  values.forEach((value, index) => {
    bound[String(index + 1)] =
      typeof value === 'boolean' ? (value ? 1 : 0) : Number.isSafeInteger(value) ? BigInt(value as number) : value
  })
  return bound
}

function failureText(failure: unknown): string {
  const { message, code } = failure as { message?: string; code?: string }
  return `database error: ${message ?? String(failure)} (${code ?? 'SQLITE_ERROR'})`
}

export interface SqlCall {
  /** A statement of a batch is an execute too, with `batch` set. */
  command: 'execute' | 'select'
  query: string
  values: Values
  batch?: true
}

/**
 * The core's SQL service over a real in-memory SQLite with the core's
 * migrations, behind the fake bridge: statements of the one connection run
 * in the order sent, values and rows cross as JSON, and failures are plain
 * strings. `failWhen` makes a chosen statement fail the way the service would.
 */
export function installSqliteService(options: { failWhen?: (call: SqlCall) => boolean } = {}) {
  const db = new Database(':memory:')
  db.pragma('foreign_keys = ON')
  for (const migration of coreMigrations()) {
    db.exec(migration.sql)
  }
  const calls: SqlCall[] = []
  let failWhen = options.failWhen

  function run(command: SqlCall['command'], query: string, values: Values, batch = false): unknown {
    const call: SqlCall = batch ? { command, query, values, batch } : { command, query, values }
    calls.push(call)
    if (failWhen?.(call)) {
      throw 'database error: disk I/O error (code 10)'
    }
    try {
      const statement = db.prepare(query)
      if (statement.reader) {
        const rows = statement.all(parameters(values))
        return command === 'select' ? rows : [0, 0]
      }
      const result = statement.run(parameters(values))
      return command === 'select' ? [] : [result.changes, Number(result.lastInsertRowid)]
    } catch (failure) {
      throw failureText(failure)
    }
  }

  // One statement per row, as the service runs them: every row lands or none does; inside an
  // open transaction a savepoint takes back only this call's rows.
  function runRows(query: string, rows: Values[]): [number, number] {
    const highest = Math.max(0, ...[...query.matchAll(/\$(\d+)/g)].map((match) => Number(match[1])))
    rows.forEach((values, index) => {
      if (values.length !== highest) {
        throw `invalid args \`rows[${index}]\` for command \`execute_rows\`: ${values.length} values, but the statement takes ${highest}`
      }
    })
    const own = !db.inTransaction
    db.exec(own ? 'BEGIN IMMEDIATE' : 'SAVEPOINT execute_rows')
    let rowsAffected = 0
    let lastInsertId = 0
    try {
      for (const values of rows) {
        const [changes, last] = run('execute', query, values) as [number, number]
        rowsAffected += changes
        lastInsertId = last
      }
      db.exec(own ? 'COMMIT' : 'RELEASE execute_rows')
    } catch (failure) {
      if (db.inTransaction) db.exec(own ? 'ROLLBACK' : 'ROLLBACK TO execute_rows; RELEASE execute_rows')
      throw failure
    }
    return [rowsAffected, lastInsertId]
  }

  const fake = installFakeBridge(async (name, rawArgs) => {
    const args = JSON.parse(JSON.stringify(rawArgs)) as { db?: string; query?: string; values?: Values }
    let answer: unknown
    switch (name) {
      case 'get_data_directory':
        answer = {
          path: '/home/u/.local/share/quillharbor',
          databaseUrl: TEST_DATABASE_URL,
          defaultPath: '/home/u/.local/share/quillharbor',
          isCustom: false,
          totalBytes: 0,
        }
        break
      case 'plugin:sql|load':
        answer = args.db
        break
      case 'plugin:sql|execute':
      case 'plugin:sql|select':
        if (args.db !== TEST_DATABASE_URL) {
          throw `database ${args.db} is not loaded`
        }
        answer = run(name === 'plugin:sql|execute' ? 'execute' : 'select', args.query ?? '', args.values ?? [])
        break
      case 'plugin:sql|execute_batch': {
        if (args.db !== TEST_DATABASE_URL) {
          throw `database ${args.db} is not loaded`
        }
        // One transaction in one call, as the service runs it: the first failing statement
        // rolls back every one before it and is the whole answer.
        const { statements } = JSON.parse(JSON.stringify(rawArgs)) as { statements: { query: string; values: Values }[] }
        db.exec('BEGIN IMMEDIATE')
        try {
          answer = statements.map(({ query, values }) => {
            const [rowsAffected, lastInsertId] = run('execute', query, values, true) as [number, number]
            return { rowsAffected, lastInsertId }
          })
          db.exec('COMMIT')
        } catch (failure) {
          db.exec('ROLLBACK')
          throw failure
        }
        break
      }
      case 'plugin:sql|execute_rows': {
        if (args.db !== TEST_DATABASE_URL) {
          throw `database ${args.db} is not loaded`
        }
        answer = runRows(args.query ?? '', (rawArgs as { rows: Values[] }).rows)
        break
      }
      default:
        return null
    }
    return JSON.parse(JSON.stringify(answer)) as unknown
  })

  return {
    ...fake,
    db,
    /** Every statement sent, in order. */
    calls,
    failWhen(rule: ((call: SqlCall) => boolean) | undefined) {
      failWhen = rule
    },
    /** Writes the database directly, for a case's starting rows. */
    write(query: string, ...values: unknown[]): void {
      db.prepare(query).run(parameters(values))
    },
    /** Reads the database directly, around the page's own statements. */
    rows<Row = Record<string, unknown>>(query: string, ...values: unknown[]): Row[] {
      return db.prepare(query).all(parameters(values)) as Row[]
    },
  }
}
