import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installSqliteService } from '../testing/sqliteService'
import type { WorkItemInput } from './itemsRepository'

type Repository = typeof import('./itemsRepository')

const T0 = new Date(2025, 4, 14, 8, 0).getTime()
const MINUTE = 60_000

let sql: ReturnType<typeof installSqliteService>
let repository: Repository['itemsRepository']
let ITEMS_SQL: Repository['ITEMS_SQL']

async function freshRepository() {
  // Each case gets its own database; the repository keeps the handle it opened first.
  vi.resetModules()
  const module = await import('./itemsRepository')
  repository = module.itemsRepository
  ITEMS_SQL = module.ITEMS_SQL
}

function input(overrides: Partial<WorkItemInput> = {}): WorkItemInput {
  return { title: '写周报', startAt: T0 + 120 * MINUTE, priority: 'medium', ...overrides }
}

interface ReminderRow {
  item_id: string
  remind_at: number
  offset_minutes: number | null
  status: string
  fired_at: number | null
}

function remindersOf(itemId: string): ReminderRow[] {
  return sql.rows<ReminderRow>(
    'SELECT item_id, remind_at, offset_minutes, status, fired_at FROM reminders WHERE item_id = $1 ORDER BY created_at, rowid',
    itemId,
  )
}

function pendingOf(itemId: string): ReminderRow[] {
  return remindersOf(itemId).filter((row) => row.status === 'pending')
}

describe('itemsRepository in the desktop shell', () => {
  beforeEach(async () => {
    vi.useFakeTimers({ now: T0 })
    sql = installSqliteService()
    await freshRepository()
  })
  afterEach(() => {
    vi.useRealTimers()
    sql.db.close()
  })

  it('stores a new item with every column', async () => {
    const item = await repository.create(
      input({ title: '  写周报  ', notes: '  先列提纲 ', itemType: 'task', allDay: true, recurrenceRule: 'weekly' }),
    )
    expect(item).toMatchObject({
      title: '写周报',
      notes: '先列提纲',
      startAt: T0 + 120 * MINUTE,
      endAt: null,
      dueAt: T0 + 120 * MINUTE,
      allDay: true,
      timezone: Intl.DateTimeFormat().resolvedOptions().timeZone,
      status: 'pending',
      completedAt: null,
      reminderAt: null,
      recurrenceRule: 'weekly',
      createdAt: T0,
      updatedAt: T0,
    })
    expect(sql.rows('SELECT * FROM items')).toEqual([
      {
        id: item.id,
        item_type: 'task',
        title: '写周报',
        notes: '先列提纲',
        start_at: T0 + 120 * MINUTE,
        end_at: null,
        due_at: T0 + 120 * MINUTE,
        all_day: 1,
        timezone: item.timezone,
        priority: 'medium',
        status: 'pending',
        recurrence_rule: 'weekly',
        completed_at: null,
        created_at: T0,
        updated_at: T0,
      },
    ])
    expect(await repository.list()).toEqual([item])
  })

  it.each([
    ['an event', input({ itemType: 'event', notes: '   ' }), { due_at: null, notes: null, item_type: 'event' }],
    ['a task without a start', input({ startAt: null }), { due_at: null, start_at: null, item_type: 'task' }],
    ['no recurrence', input({ recurrenceRule: 'none' }), { recurrence_rule: null, all_day: 0 }],
  ])('stores %s', async (_label, given, columns) => {
    await repository.create(given)
    expect(sql.rows('SELECT * FROM items')[0]).toMatchObject(columns)
  })

  it.each([
    ['ten minutes before the start', T0 + 120 * MINUTE, T0 + 110 * MINUTE, 10],
    ['a lead rounded to whole minutes', T0 + 120 * MINUTE, T0 + 109 * MINUTE + 31_000, 10],
    ['after the start', T0 + 120 * MINUTE, T0 + 125 * MINUTE, 0],
    ['without a start', null, T0 + 30 * MINUTE, 0],
  ])('gives a reminder set %s its lead', async (_label, startAt, reminderAt, lead) => {
    const item = await repository.create(input({ startAt, reminderAt }))
    expect(item.reminderAt).toBe(reminderAt)
    expect(remindersOf(item.id)).toEqual([
      { item_id: item.id, remind_at: reminderAt, offset_minutes: lead, status: 'pending', fired_at: null },
    ])
    expect((await repository.list())[0].reminderAt).toBe(reminderAt)
  })

  it.each([['null', null], ['absent', undefined]])('makes no reminder row when the time is %s', async (_l, reminderAt) => {
    const item = await repository.create(input({ reminderAt }))
    expect(remindersOf(item.id)).toEqual([])
  })

  it('takes the item back when its reminder cannot be stored', async () => {
    sql.failWhen((call) => call.query === ITEMS_SQL.insertReminderWithLead)
    await expect(repository.create(input({ reminderAt: T0 + 60 * MINUTE }))).rejects.toBe(
      'database error: disk I/O error (code 10)',
    )
    expect(sql.rows('SELECT id FROM items')).toEqual([])
  })

  it('lists items without a time first, then by start or due time, then newest first, never cancelled ones', async () => {
    const late = await repository.create(input({ title: 'late', startAt: T0 + 300 * MINUTE }))
    vi.setSystemTime(T0 + 1)
    const early = await repository.create(input({ title: 'early', startAt: T0 + 60 * MINUTE }))
    const sameOlder = await repository.create(input({ title: 'same older', startAt: T0 + 200 * MINUTE }))
    vi.setSystemTime(T0 + 2)
    const sameNewer = await repository.create(input({ title: 'same newer', startAt: T0 + 200 * MINUTE }))
    const untimed = await repository.create(input({ title: 'untimed', startAt: null }))
    const cancelled = await repository.create(input({ title: 'cancelled', startAt: T0 }))
    sql.db.prepare("UPDATE items SET status = 'cancelled' WHERE id = $1").run({ 1: cancelled.id })
    await repository.setCompleted(early.id, true)

    expect((await repository.list()).map((item) => item.title)).toEqual([
      untimed.title,
      early.title,
      sameNewer.title,
      sameOlder.title,
      late.title,
    ])
  })

  describe('firstWindow', () => {
    const DAY = 86_400_000
    const today = { start: new Date(2025, 4, 14).getTime(), end: new Date(2025, 4, 15).getTime() }

    // Rows with many ties: starts and due times from a few values around today, a few creation
    // times, some without a start (half of those with a due time), every status.
    function seedTies(count: number, undatedEvery: number) {
      let state = 7
      // mulberry32: small, and its low bits are as random as its high ones.
      const next = (n: number) => {
        state = (state + 0x6d2b79f5) | 0
        let t = Math.imul(state ^ (state >>> 15), 1 | state)
        t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t
        return (((t ^ (t >>> 14)) >>> 0) % n)
      }
      const times = [-6, -5, -4, -3, -2, -1, 0, 1, 2, 3].flatMap((days) => [9, 14].map((hour) => today.start + days * DAY + hour * 3_600_000))
      for (let i = 0; i < count; i++) {
        const undated = undatedEvery > 0 && next(undatedEvery) === 0
        const time = times[next(times.length)]
        sql.write(
          'INSERT INTO items (id, item_type, title, start_at, due_at, timezone, status, created_at, updated_at) ' +
            "VALUES ($1, 'task', $1, $2, $3, 'Asia/Shanghai', $4, $5, $5)",
          `r${String(i).padStart(3, '0')}`,
          undated ? null : time,
          undated ? (next(2) === 0 ? null : time) : time,
          ['pending', 'pending', 'completed', 'cancelled'][next(4)],
          1 + next(3),
        )
      }
    }

    it.each([
      [1, 1, 8],
      [5, 2, 8],
      [13, 3, 8],
      [40, 3, 8],
      [60, 10, 8],
      [1000, 1000, 8],
      // Every row dated: the first rows end inside a run of rows with the same start.
      [5, 2, 0],
      [40, 3, 0],
      // Most rows undated: the first rows are all undated, by due time and then newest first.
      [40, 3, 2],
    ])('answers the first %i rows of the list, the day and the first %i pending after it, in its order (undated: 1 in %i)', async (rows, upcoming, undatedEvery) => {
      seedTies(200, undatedEvery)
      const list = await repository.list()
      const at = (item: (typeof list)[number]) => item.startAt ?? item.dueAt
      const after = new Set(
        list
          .filter((item) => item.status === 'pending' && at(item) !== null && (at(item) as number) >= today.end)
          .slice(0, upcoming)
          .map((item) => item.id),
      )
      const expected = list.filter((item, index) => {
        const time = at(item)
        return index < rows || (time !== null && time >= today.start && time < today.end) || after.has(item.id)
      })
      expect(await repository.firstWindow(today, { rows, upcoming })).toEqual(expected)
    })

    it('finds its rows through the indexes, never by a walk of the whole table', () => {
      const plan = sql.rows<{ detail: string }>(
        `EXPLAIN QUERY PLAN ${ITEMS_SQL.firstWindow}`,
        'cancelled',
        100,
        today.start,
        today.end,
        3,
      )
      expect(plan.map((row) => row.detail).filter((detail) => /^SCAN (items|i)\b/.test(detail))).toEqual([])
    })
  })

  it('shows the earliest pending reminder and none once it has fired', async () => {
    const item = await repository.create(input({ reminderAt: T0 + 90 * MINUTE }))
    // A second pending row can only come from outside this service; the list still shows the earliest.
    sql.db
      .prepare(
        "INSERT INTO reminders (id, item_id, remind_at, status, created_at, updated_at) VALUES ('x', $1, $2, 'pending', 0, 0)",
      )
      .run({ 1: item.id, 2: BigInt(T0 + 30 * MINUTE) })
    expect((await repository.list())[0].reminderAt).toBe(T0 + 30 * MINUTE)

    for (const due of await repository.dueReminders(T0 + 100 * MINUTE)) {
      await repository.markReminderFired(due.id, due.itemId)
    }
    expect((await repository.list())[0].reminderAt).toBeNull()
  })

  it('changes an item and replaces its reminder by a new row without a lead', async () => {
    const item = await repository.create(input({ reminderAt: T0 + 110 * MINUTE, allDay: true }))
    vi.setSystemTime(T0 + 5 * MINUTE)
    const changed = await repository.update({
      id: item.id,
      title: ' 改过的标题 ',
      notes: '',
      startAt: T0 + 180 * MINUTE,
      priority: 'high',
      itemType: 'event',
      reminderAt: T0 + 110 * MINUTE,
    })

    expect(changed).toEqual({
      ...item,
      itemType: 'event',
      title: '改过的标题',
      notes: null,
      startAt: T0 + 180 * MINUTE,
      dueAt: null,
      priority: 'high',
      reminderAt: T0 + 110 * MINUTE,
      recurrenceRule: 'none',
      updatedAt: T0 + 5 * MINUTE,
    })
    expect(await repository.list()).toEqual([changed])
    expect(remindersOf(item.id)).toEqual([
      { item_id: item.id, remind_at: T0 + 110 * MINUTE, offset_minutes: 10, status: 'cancelled', fired_at: null },
      { item_id: item.id, remind_at: T0 + 110 * MINUTE, offset_minutes: null, status: 'pending', fired_at: null },
    ])

    await repository.update({ ...changed, reminderAt: null })
    expect(pendingOf(item.id)).toEqual([])
  })

  it.each([
    ['an unknown item', () => 'no-such-id'],
    [
      'a cancelled item',
      () => {
        const id = crypto.randomUUID()
        sql.db
          .prepare(
            "INSERT INTO items (id, item_type, title, timezone, status, created_at, updated_at) VALUES ($1, 'task', 'x', 'UTC', 'cancelled', 0, 0)",
          )
          .run({ 1: id })
        return id
      },
    ],
  ])('refuses to change %s before writing anything', async (_label, arrange) => {
    const id = arrange()
    const before = sql.calls.length
    const failure = await repository.update({ ...input(), id }).catch((error: unknown) => error)
    expect(failure).toBeInstanceOf(Error)
    expect((failure as Error).message).toBe('事项不存在或已经被删除')
    expect(sql.calls.slice(before).map((call) => call.command)).toEqual(['select'])
  })

  it('completes an item, cancelling its reminder, and reopens it without one', async () => {
    const item = await repository.create(input({ reminderAt: T0 + 110 * MINUTE }))
    vi.setSystemTime(T0 + MINUTE)
    await repository.setCompleted(item.id, true)
    expect(sql.rows('SELECT status, completed_at, updated_at FROM items')).toEqual([
      { status: 'completed', completed_at: T0 + MINUTE, updated_at: T0 + MINUTE },
    ])
    expect(remindersOf(item.id).map((row) => row.status)).toEqual(['cancelled'])
    expect(await repository.dueReminders(T0 + 200 * MINUTE)).toEqual([])

    await repository.setCompleted(item.id, false)
    expect(await repository.list()).toMatchObject([{ status: 'pending', completedAt: null, reminderAt: null }])
  })

  it('answers due reminders of pending items, earliest first, and marks one fired', async () => {
    const later = await repository.create(input({ title: 'later', reminderAt: T0 + 20 * MINUTE }))
    const first = await repository.create(input({ title: 'first', reminderAt: T0 + 10 * MINUTE }))
    await repository.create(input({ title: 'not yet', reminderAt: T0 + 21 * MINUTE }))
    const done = await repository.create(input({ title: 'done', reminderAt: T0 + 5 * MINUTE }))
    await repository.setCompleted(done.id, true)

    const due = await repository.dueReminders(T0 + 20 * MINUTE)
    expect(due).toEqual([
      { id: expect.any(String), itemId: first.id, title: 'first', remindAt: T0 + 10 * MINUTE },
      { id: expect.any(String), itemId: later.id, title: 'later', remindAt: T0 + 20 * MINUTE },
    ])

    vi.setSystemTime(T0 + 20 * MINUTE)
    await repository.markReminderFired(due[0].id, due[0].itemId)
    expect(remindersOf(first.id)).toMatchObject([{ status: 'fired', fired_at: T0 + 20 * MINUTE }])
    expect((await repository.dueReminders(T0 + 20 * MINUTE)).map((reminder) => reminder.itemId)).toEqual([later.id])
  })

  it('asks for due reminders at the current time by default', async () => {
    await repository.create(input({ reminderAt: T0 }))
    await repository.create(input({ reminderAt: T0 + 1 }))
    expect(await repository.dueReminders()).toHaveLength(1)
  })

  it('removes an item with its reminders and keeps its focus sessions without the link', async () => {
    const item = await repository.create(input({ reminderAt: T0 + 10 * MINUTE }))
    sql.db
      .prepare(
        "INSERT INTO pomodoro_sessions (id, item_id, mode, status, planned_seconds, started_at) VALUES ('s', $1, 'focus', 'completed', 1500, 0)",
      )
      .run({ 1: item.id })
    await repository.remove(item.id)
    expect(sql.rows('SELECT id FROM items')).toEqual([])
    expect(sql.rows('SELECT id FROM reminders')).toEqual([])
    expect(sql.rows('SELECT id, item_id FROM pomodoro_sessions')).toEqual([{ id: 's', item_id: null }])
  })

  it('keeps one pending reminder when changes of one item overlap', async () => {
    const item = await repository.create(input({ reminderAt: T0 + 10 * MINUTE }))
    await Promise.all([
      repository.setReminder(item.id, T0 + 15 * MINUTE),
      repository.setReminder(item.id, T0 + 20 * MINUTE),
      repository.update({ ...input(), id: item.id, reminderAt: T0 + 25 * MINUTE }),
      repository.setReminder(item.id, T0 + 30 * MINUTE),
    ])
    expect(pendingOf(item.id).map((row) => row.remind_at)).toEqual([T0 + 30 * MINUTE])
  })

  it('lets a failed change of an item be followed by the next one', async () => {
    const item = await repository.create(input())
    sql.failWhen((call) => call.query === ITEMS_SQL.insertReminder)
    const failed = repository.setReminder(item.id, T0 + 15 * MINUTE)
    const next = repository.setCompleted(item.id, true)
    await expect(failed).rejects.toBe('database error: disk I/O error (code 10)')
    await next
    expect(sql.rows('SELECT status FROM items')).toEqual([{ status: 'completed' }])
  })

  it('opens the database once and loads it again after a failed load', async () => {
    const answer = sql.bridge.invoke.getMockImplementation()!
    let refused = false
    sql.bridge.invoke.mockImplementation(async (name, args) => {
      if (name === 'plugin:sql|load' && !refused) {
        refused = true
        throw 'database error: database is locked (code 5)'
      }
      return answer(name, args)
    })
    await expect(repository.list()).rejects.toBe('database error: database is locked (code 5)')
    await repository.list()
    await repository.list()
    const loads = sql.bridge.invoke.mock.calls.filter(([name]) => name === 'plugin:sql|load')
    expect(loads).toHaveLength(2)
  })

  // A failure at the last statement of a write stands for a kill between two of its rows.
  let seeded = ''
  it.each<[string, () => Promise<unknown>, string]>([
    ['a new item with its reminder', () => repository.create(input({ title: '新事项', reminderAt: T0 + 60 * MINUTE })), 'insertReminderWithLead'],
    ['a change with a new reminder', () => repository.update({ ...input({ title: '改过' }), id: seeded, reminderAt: T0 + 90 * MINUTE }), 'insertReminder'],
    ['a new reminder', () => repository.setReminder(seeded, T0 + 90 * MINUTE), 'insertReminder'],
    ['a completion', () => repository.setCompleted(seeded, true), 'cancelReminders'],
    ['a completion with its follow-up', () => repository.completeWithFollowUp(seeded, input({ title: '下一次', startAt: T0 + 1440 * MINUTE })), 'cancelReminders'],
  ])('writes %s in one call that lands whole or not at all', async (_, write, failing) => {
    seeded = (await repository.create(input({ reminderAt: T0 + 30 * MINUTE }))).id
    const before = { items: sql.rows('SELECT * FROM items'), reminders: sql.rows('SELECT * FROM reminders') }
    const sentBefore = sql.bridge.invoke.mock.calls.length
    sql.failWhen((call) => call.query === ITEMS_SQL[failing as keyof typeof ITEMS_SQL])
    await expect(write()).rejects.toBe('database error: disk I/O error (code 10)')
    expect({ items: sql.rows('SELECT * FROM items'), reminders: sql.rows('SELECT * FROM reminders') }).toEqual(before)

    sql.failWhen(undefined)
    await write()
    const writes = sql.bridge.invoke.mock.calls
      .slice(sentBefore)
      .filter(([name]) => name === 'plugin:sql|execute' || name === 'plugin:sql|execute_batch')
    // The failed try and the one that landed: one batch each.
    expect(writes.map(([name]) => name)).toEqual(['plugin:sql|execute_batch', 'plugin:sql|execute_batch'])
  })

  it('rejects with the service text when a statement fails', async () => {
    sql.failWhen((call) => call.command === 'select')
    await expect(repository.list()).rejects.toBe('database error: disk I/O error (code 10)')
  })
})

describe('itemsRepository in browser preview', () => {
  let module: Repository

  beforeEach(async () => {
    vi.useFakeTimers({ now: T0 })
    vi.resetModules()
    module = await import('./itemsRepository')
    repository = module.itemsRepository
  })
  afterEach(() => {
    vi.useRealTimers()
    localStorage.clear()
  })

  function stored() {
    return JSON.parse(localStorage.getItem(module.PREVIEW_ITEMS_KEY) ?? 'null')
  }

  it('has no first window: the whole list is as quick', async () => {
    await repository.create(input())
    expect(await repository.firstWindow({ start: 0, end: T0 }, { rows: 1, upcoming: 1 })).toBeNull()
  })

  it('keeps the records in local storage in the order they were made, completed ones too', async () => {
    expect(await repository.list()).toEqual([])
    const late = await repository.create(input({ title: 'late', startAt: T0 + 300 * MINUTE }))
    const early = await repository.create(input({ title: 'early', startAt: T0, reminderAt: T0 + MINUTE }))
    await repository.setCompleted(late.id, true)
    expect((await repository.list()).map((item) => [item.title, item.status])).toEqual([
      ['late', 'completed'],
      ['early', 'pending'],
    ])
    expect(stored()).toEqual(await repository.list())
    expect(early.reminderAt).toBe(T0 + MINUTE)
  })

  it('keeps the reminder on the record', async () => {
    const item = await repository.create(input({ reminderAt: T0 + 10 * MINUTE }))
    const other = await repository.create(input({ title: '另一件', reminderAt: T0 + 5 * MINUTE }))
    expect(await repository.dueReminders(T0 + 10 * MINUTE)).toEqual([
      { id: item.id, itemId: item.id, title: '写周报', remindAt: T0 + 10 * MINUTE },
      { id: other.id, itemId: other.id, title: '另一件', remindAt: T0 + 5 * MINUTE },
    ])

    vi.setSystemTime(T0 + MINUTE)
    await repository.markReminderFired(item.id, item.id)
    expect(stored()[0]).toMatchObject({ reminderAt: null, updatedAt: T0 + MINUTE })

    await repository.setReminder(item.id, T0 + 40 * MINUTE)
    await repository.setCompleted(item.id, false)
    expect(stored()[0]).toMatchObject({ reminderAt: T0 + 40 * MINUTE, status: 'pending' })
    await repository.setCompleted(item.id, true)
    expect(stored()[0]).toMatchObject({ reminderAt: null, status: 'completed', completedAt: T0 + MINUTE })
    expect(await repository.dueReminders(T0 + 60 * MINUTE)).toEqual([
      { id: other.id, itemId: other.id, title: '另一件', remindAt: T0 + 5 * MINUTE },
    ])
  })

  it('changes and removes records by id', async () => {
    const item = await repository.create(input())
    const other = await repository.create(input({ title: '另一件' }))
    const changed = await repository.update({ ...input({ title: '新标题' }), id: item.id })
    expect(stored().map((record: { title: string }) => record.title)).toEqual(['新标题', '另一件'])
    expect(changed.title).toBe('新标题')
    await expect(repository.update({ ...input(), id: 'gone' })).rejects.toThrow('事项不存在或已经被删除')
    await repository.remove(item.id)
    expect(stored().map((record: { id: string }) => record.id)).toEqual([other.id])
  })

  it('reads old records without a rule as not repeating', async () => {
    localStorage.setItem(module.PREVIEW_ITEMS_KEY, JSON.stringify([{ id: 'a', title: 'old', status: 'pending' }]))
    expect(await repository.list()).toEqual([{ id: 'a', title: 'old', status: 'pending', recurrenceRule: 'none' }])
  })

  it('rejects every operation while the stored list cannot be read', async () => {
    localStorage.setItem(module.PREVIEW_ITEMS_KEY, '{broken')
    await expect(repository.list()).rejects.toThrow(SyntaxError)
    await expect(repository.create(input())).rejects.toThrow(SyntaxError)
    await expect(repository.dueReminders()).rejects.toThrow(SyntaxError)
  })
})
