import Database from 'better-sqlite3'
import schemaSource from '../../src/database.cpp?raw'
import { installFakeBridge } from './fakeBridge'

export const TEST_DATABASE_URL = 'sqlite:/home/u/.local/share/quillharbor/quillharbor.db'

/** The core's migrations in version order, read from the core's own source so they are never copied. */
export function coreMigrations(): { version: number; description: string; sql: string }[] {
  const texts = new Map<string, string>()
  for (const match of schemaSource.matchAll(/constexpr const char\* (\w+) = R"sql\(([\s\S]*?)\)sql";/g)) {
    texts.set(match[1], match[2])
  }
  const migrations = [...schemaSource.matchAll(/Migration\{"(\w+)", (\w+), (\d+), MigrationKind::up\}/g)].map(
    ([, description, name, version]) => {
      const sql = texts.get(name)
      if (sql === undefined) {
        throw new Error(`no statement text ${name} for migration ${description}`)
      }
      return { version: Number(version), description, sql }
    },
  )
  if (migrations.length === 0) {
    throw new Error('no migrations found in src/database.cpp')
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
  command: 'execute' | 'select'
  query: string
  values: Values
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

  function run(command: SqlCall['command'], query: string, values: Values): unknown {
    const call = { command, query, values }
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
