import { describe, expect, it, vi } from 'vitest'
import { PREVIEW_UNAVAILABLE } from '../platform/core'
import { answerByName, installFakeBridge } from '../testing/fakeBridge'
import { SqlDatabase } from './sqlDatabase'

const URL = 'sqlite:/home/u/.local/share/quillharbor/quillharbor.db'

function sqlService(overrides: Parameters<typeof answerByName>[0] = {}) {
  return installFakeBridge(
    answerByName({
      'plugin:sql|load': (args) => args.db,
      'plugin:sql|execute': () => [2, 17],
      'plugin:sql|select': () => [{ id: 'a', all_day: 0, notes: null }],
      'plugin:sql|close': () => true,
      ...overrides,
    }),
  )
}

/** What crossed the bridge, as JSON. */
function sent(bridge: ReturnType<typeof sqlService>['bridge']) {
  return bridge.invoke.mock.calls.map(([name, args]) => [name, JSON.parse(JSON.stringify(args))])
}

describe('SqlDatabase', () => {
  it('keeps the connection string the service answers and sends it with every call', async () => {
    const { bridge } = sqlService()
    const db = await SqlDatabase.load(URL)
    expect(db.path).toBe(URL)

    await expect(db.execute('UPDATE items SET status = $2 WHERE id = $1', ['a', 'completed'])).resolves.toEqual({
      rowsAffected: 2,
      lastInsertId: 17,
    })
    await expect(db.select('SELECT id, all_day, notes FROM items WHERE id = $1', ['a'])).resolves.toEqual([
      { id: 'a', all_day: 0, notes: null },
    ])
    await db.execute('BEGIN IMMEDIATE')
    await db.select('SELECT 1 AS one')
    await db.close()

    expect(sent(bridge)).toStrictEqual([
      ['plugin:sql|load', { db: URL }],
      [
        'plugin:sql|execute',
        { db: URL, query: 'UPDATE items SET status = $2 WHERE id = $1', values: ['a', 'completed'] },
      ],
      ['plugin:sql|select', { db: URL, query: 'SELECT id, all_day, notes FROM items WHERE id = $1', values: ['a'] }],
      // Omitted values still travel as an empty array.
      ['plugin:sql|execute', { db: URL, query: 'BEGIN IMMEDIATE', values: [] }],
      ['plugin:sql|select', { db: URL, query: 'SELECT 1 AS one', values: [] }],
      ['plugin:sql|close', { db: URL }],
    ])
  })

  it('sends a batch as one call and answers each statement\'s counts', async () => {
    const { bridge } = sqlService({
      'plugin:sql|execute_batch': () => [
        { rowsAffected: 1, lastInsertId: 4 },
        { rowsAffected: 0, lastInsertId: 4 },
      ],
    })
    const db = await SqlDatabase.load(URL)
    const statements = [
      { query: 'INSERT INTO items (id) VALUES ($1)', values: ['a'] },
      { query: 'DELETE FROM reminders WHERE item_id = $1', values: ['a'] },
    ]
    await expect(db.executeBatch(statements)).resolves.toEqual([
      { rowsAffected: 1, lastInsertId: 4 },
      { rowsAffected: 0, lastInsertId: 4 },
    ])
    expect(sent(bridge).slice(1)).toStrictEqual([['plugin:sql|execute_batch', { db: URL, statements }]])
  })

  const failure = 'UNIQUE constraint failed: credential_profiles.credential_ref'
  it.each([
    ['load', () => SqlDatabase.load(URL), { 'plugin:sql|load': () => Promise.reject(failure) }],
    [
      'execute',
      async () => (await SqlDatabase.load(URL)).execute('INSERT INTO t VALUES ($1)', [1]),
      { 'plugin:sql|execute': () => Promise.reject(failure) },
    ],
    [
      'select',
      async () => (await SqlDatabase.load(URL)).select('SELECT * FROM missing'),
      { 'plugin:sql|select': () => Promise.reject(failure) },
    ],
    [
      'batch',
      async () => (await SqlDatabase.load(URL)).executeBatch([{ query: 'INSERT INTO t VALUES ($1)', values: [1] }]),
      { 'plugin:sql|execute_batch': () => Promise.reject(failure) },
    ],
  ])('a failing %s rejects with the service\'s plain string', async (_label, call, overrides) => {
    sqlService(overrides)
    const reason = await call().then(
      () => 'resolved',
      (rejection: unknown) => rejection,
    )
    expect(reason).toBe(failure)
    expect(reason).not.toBeInstanceOf(Error)
  })

  describe('opening', () => {
    // The load answers only when the test lets it, as a busy page would see it.
    function slowLoad(outcome: () => unknown) {
      let release = () => {}
      const answered = new Promise<void>((resolve) => (release = resolve))
      const service = sqlService({
        'plugin:sql|load': async () => {
          await answered
          return outcome()
        },
        'plugin:sql|select': () => {
          // As the service does for statements behind a failed load.
          return loadFailed ? Promise.reject(`database ${URL} is not loaded`) : [{ one: 1 }]
        },
      })
      return { ...service, release }
    }
    let loadFailed = false

    it('sends the first statements right behind the load, and answers them once both have answered', async () => {
      loadFailed = false
      const { bridge, release } = slowLoad(() => URL)
      const { db, loaded } = SqlDatabase.opening(URL)
      let answered = false
      const rows = db.select('SELECT 1 AS one').then((value) => {
        answered = true
        return value
      })
      await new Promise((resolve) => setTimeout(resolve, 0))
      expect(sent(bridge)).toStrictEqual([
        ['plugin:sql|load', { db: URL }],
        ['plugin:sql|select', { db: URL, query: 'SELECT 1 AS one', values: [] }],
      ])
      expect(answered).toBe(false)
      release()
      await expect(rows).resolves.toEqual([{ one: 1 }])
      await expect(loaded).resolves.toBeUndefined()
    })

    it.each([
      ['select', (db: SqlDatabase) => db.select('SELECT 1')],
      ['execute', (db: SqlDatabase) => db.execute('DELETE FROM items')],
      ['batch', (db: SqlDatabase) => db.executeBatch([{ query: 'DELETE FROM items', values: [] }])],
    ])('a %s sent behind a failing load rejects with the load\'s failure, not the refusal', async (_label, call) => {
      loadFailed = true
      const failure = 'migration 2 was previously applied but has been modified'
      const { release } = slowLoad(() => Promise.reject(failure))
      const { db, loaded } = SqlDatabase.opening(URL)
      const statement = call(db)
      loaded.catch(() => {})
      release()
      await expect(statement).rejects.toBe(failure)
      await expect(loaded).rejects.toBe(failure)
    })

    it('sends a statement that overtook the load again once the load has answered', async () => {
      let refusals = 1
      const { bridge } = sqlService({
        'plugin:sql|select': () => (refusals-- > 0 ? Promise.reject(`database ${URL} is not loaded`) : [{ one: 1 }]),
      })
      const { db } = SqlDatabase.opening(URL)
      await expect(db.select('SELECT 1 AS one')).resolves.toEqual([{ one: 1 }])
      expect(sent(bridge).map(([name]) => name)).toEqual(['plugin:sql|load', 'plugin:sql|select', 'plugin:sql|select'])
    })
  })
})

describe('selectTables', () => {
  const tables = [{ columns: ['id', 'id', '__proto__'], rows: [['a', 'b', null]] }]

  it('asks the bridge for the form "tables" and answers its tables as they came, behind the load', async () => {
    const { bridge } = installFakeBridge(async (name, args) => {
      if (name === 'plugin:sql|load') return (args as { db: string }).db
      return { tables }
    })
    const { db } = SqlDatabase.opening(URL)
    await expect(db.selectTables('SELECT $1', ['x'])).resolves.toBe(tables)
    expect(bridge.invoke.mock.calls.at(-1)).toEqual(['plugin:sql|select', { db: URL, query: 'SELECT $1', values: ['x'] }, 'tables'])
  })

  it.each<[string, unknown, unknown]>([
    ['rows of one statement', [{ b: 1, a: null }, { b: 2, a: [0, 255] }], [{ columns: ['b', 'a'], rows: [[1, null], [2, [0, 255]]] }]],
    ['rows of statements with other columns, in order', [{ a: 1 }, { b: 2 }, { b: 3 }, { a: 4, b: 5 }],
      [{ columns: ['a'], rows: [[1]] }, { columns: ['b'], rows: [[2], [3]] }, { columns: ['a', 'b'], rows: [[4, 5]] }]],
    ['no rows', [], []],
  ])('takes row objects from a bridge without the form as tables: %s', async (_label, answer, expected) => {
    sqlService({ 'plugin:sql|select': () => answer })
    const db = await SqlDatabase.load(URL)
    await expect(db.selectTables('SELECT 1')).resolves.toEqual(expected)
  })

  it('sends a statement that waited for a hold only once no hold is left, not into one that began as that one ended', async () => {
    const { bridge } = sqlService()
    const db = await SqlDatabase.load(URL)
    const queries = () => sent(bridge).flatMap(([, args]) => ('query' in args ? [args.query as string] : []))
    let endFirst!: () => void
    const first = SqlDatabase.hold(URL, () => new Promise<void>((resolve) => (endFirst = resolve)))
    const waiting = db.execute('UPDATE items SET title = $1', ['x'])
    let endSecond!: () => void
    const second = SqlDatabase.hold(URL, async (held) => {
      await held.select('SELECT 1 AS one')
      await new Promise<void>((resolve) => (endSecond = resolve))
      await held.select('SELECT 2 AS two')
    })
    await vi.waitFor(() => expect(endFirst).toBeDefined())
    endFirst()
    await first
    await vi.waitFor(() => expect(endSecond).toBeDefined())
    const inSecond = queries()
    endSecond()
    await Promise.all([second, waiting])
    expect(inSecond).toEqual(['SELECT 1 AS one'])
    expect(queries()).toEqual(['SELECT 1 AS one', 'SELECT 2 AS two', 'UPDATE items SET title = $1'])
  })

  it('rejects with the service\'s text, and in a plain browser without calling anything', async () => {
    sqlService({ 'plugin:sql|select': () => Promise.reject('database error: no such table: nope (code 1)') })
    const db = await SqlDatabase.load(URL)
    await expect(db.selectTables('SELECT * FROM nope')).rejects.toBe('database error: no such table: nope (code 1)')
    vi.unstubAllGlobals()
    await expect(db.selectTables('SELECT 1')).rejects.toBe(PREVIEW_UNAVAILABLE)
  })
})
