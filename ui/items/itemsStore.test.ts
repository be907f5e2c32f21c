import { createPinia, setActivePinia } from 'pinia'
import { isReactive } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { WorkItem, WorkItemInput } from '../data/itemsRepository'
import { ITEMS_SQL, itemsRepository } from '../data/itemsRepository'
import { installSqliteService } from '../testing/sqliteService'
import { followLocalDay } from './dayClock'
import { ITEMS_LOAD_FALLBACK, useItemsStore } from './itemsStore'
import { makeItem as record } from '../testing/workItems'

const MINUTE = 60_000
// A Tuesday morning.
const NOW = new Date(2025, 4, 13, 8, 0).getTime()
const AT_0930 = new Date(2025, 4, 13, 9, 30).getTime()
const WEDNESDAY_0930 = new Date(2025, 4, 14, 9, 30).getTime()

let sql: ReturnType<typeof installSqliteService>

function input(overrides: Partial<WorkItemInput> = {}): WorkItemInput {
  return { title: '晨会', startAt: AT_0930, priority: 'high', recurrenceRule: 'daily', ...overrides }
}

function pendingReminders() {
  return sql.rows<{ title: string; remind_at: number }>(
    "SELECT i.title, r.remind_at FROM reminders r JOIN items i ON i.id = r.item_id WHERE r.status = 'pending' ORDER BY r.remind_at",
  )
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW })
  setActivePinia(createPinia())
  sql = installSqliteService()
})
afterEach(() => {
  vi.useRealTimers()
  sql.db.close()
})

describe('toggle', () => {
  async function loaded(overrides: Partial<WorkItemInput> = {}) {
    const store = useItemsStore()
    const item = await store.create(input(overrides))
    return { store, item }
  }

  it('completes a repeating item after making its next occurrence with the same lead', async () => {
    const { store, item } = await loaded({ notes: '带上周报', reminderAt: AT_0930 - 10 * MINUTE })
    vi.setSystemTime(NOW + MINUTE)
    await store.toggle(item)

    const [completed, next] = store.records
    expect(completed).toMatchObject({ id: item.id, status: 'completed', completedAt: NOW + MINUTE, reminderAt: null })
    expect(next).toMatchObject({
      title: '晨会',
      notes: '带上周报',
      itemType: 'task',
      startAt: WEDNESDAY_0930,
      priority: 'high',
      recurrenceRule: 'daily',
      status: 'pending',
      reminderAt: WEDNESDAY_0930 - 10 * MINUTE,
    })
    expect(pendingReminders()).toEqual([{ title: '晨会', remind_at: WEDNESDAY_0930 - 10 * MINUTE }])
    expect(await itemsRepository.list()).toEqual([completed, next])
  })

  it('gives the next occurrence no reminder once the reminder was delivered', async () => {
    const { store, item } = await loaded({ reminderAt: AT_0930 - 10 * MINUTE })
    store.markReminderDelivered(item.id)
    await store.toggle(store.records[0])
    expect(store.records[1]).toMatchObject({ startAt: WEDNESDAY_0930, reminderAt: null })
    expect(pendingReminders()).toEqual([])
  })

  it.each([
    ['without a start', { startAt: null }],
    ['with a start of 0', { startAt: 0 }],
    ['that does not repeat', { recurrenceRule: 'none' as const }],
  ])('completes an item %s without a follow-up', async (_label, overrides) => {
    const { store, item } = await loaded(overrides)
    await store.toggle(item)
    expect(store.records).toMatchObject([{ id: item.id, status: 'completed' }])
    expect(sql.rows('SELECT id FROM items')).toHaveLength(1)
  })

  it('makes one follow-up when an item is completed, reopened and completed again', async () => {
    const { store, item } = await loaded()
    await store.toggle(item)
    vi.setSystemTime(NOW + MINUTE)
    await store.toggle(store.records[0])
    expect(store.records[0]).toMatchObject({ status: 'pending', completedAt: null, reminderAt: null, updatedAt: NOW + MINUTE })
    await store.toggle(store.records[0])
    expect(store.records.map((record) => [record.startAt, record.status])).toEqual([
      [AT_0930, 'completed'],
      [WEDNESDAY_0930, 'pending'],
    ])
  })

  it.each<[string, { title?: string; completed?: boolean }, number]>([
    ['another title', { title: '周会' }, 3],
    ['the same title, completed', { completed: true }, 3],
    ['the same title, pending', {}, 2],
  ])('counts an item at the next start with %s as a duplicate or not', async (_label, change, count) => {
    const { store, item } = await loaded()
    const other = await store.create(input({ startAt: WEDNESDAY_0930, title: change.title ?? '晨会' }))
    if (change.completed) {
      await store.toggle({ ...other, recurrenceRule: 'none' })
    }
    await store.toggle(item)
    expect(store.records).toHaveLength(count)
  })

  it('makes no follow-up when the completion fails: both land or neither', async () => {
    const { store, item } = await loaded()
    sql.failWhen((call) => call.query === ITEMS_SQL.setStatus)
    await expect(store.toggle(item)).rejects.toBe('database error: disk I/O error (code 10)')
    expect(store.records.map((record) => [record.startAt, record.status])).toEqual([[AT_0930, 'pending']])
    expect(sql.rows('SELECT start_at, status FROM items')).toEqual([{ start_at: AT_0930, status: 'pending' }])
  })

  it('ignores a second toggle or snooze of an item while its first action is under way', async () => {
    const { store, item } = await loaded({ reminderAt: AT_0930 - 10 * MINUTE })
    const first = store.toggle(item)
    expect(store.isBusy(item.id)).toBe(true)
    await Promise.all([first, store.toggle(item), store.setReminder(item, NOW + 5 * MINUTE)])
    expect(store.isBusy(item.id)).toBe(false)

    expect(store.records.map((record) => [record.startAt, record.status, record.reminderAt])).toEqual([
      [AT_0930, 'completed', null],
      [WEDNESDAY_0930, 'pending', WEDNESDAY_0930 - 10 * MINUTE],
    ])
    expect(sql.rows('SELECT id FROM items')).toHaveLength(2)

    // Once it is done the item takes actions again.
    await store.toggle(store.records[0])
    expect(store.records[0].status).toBe('pending')
  })

  it('lets a failed action free the item', async () => {
    const { store, item } = await loaded({ recurrenceRule: 'none' })
    sql.failWhen(() => true)
    await expect(store.setReminder(item, NOW)).rejects.toBeTypeOf('string')
    sql.failWhen(undefined)
    await store.setReminder(item, NOW + MINUTE)
    expect(store.records[0].reminderAt).toBe(NOW + MINUTE)
  })
})

describe('the other actions', () => {
  it.each([
    ['a plain text', 'database error: no such table: items (code 1)', '无法读取本地数据'],
    ['an error object', new Error('磁盘已满'), '磁盘已满'],
  ])('keep the records and show a text when a load fails with %s', async (_label, failure, text) => {
    const store = useItemsStore()
    await store.create(input())
    await store.initialize()
    expect(store.initialized).toBe(true)
    const shown = store.records

    vi.spyOn(itemsRepository, 'list').mockRejectedValueOnce(failure)
    await store.initialize()
    expect(store.error).toBe(text)
    expect(store.loading).toBe(false)
    expect(store.records).toEqual(shown)

    await store.initialize()
    expect(store.error).toBe('')
  })

  it('change the records only after the repository call succeeded', async () => {
    const store = useItemsStore()
    const item = await store.create(input({ reminderAt: NOW + MINUTE }))
    sql.failWhen(() => true)
    await expect(store.create(input({ title: '失败' }))).rejects.toBeTypeOf('string')
    await expect(store.update({ ...input({ title: '失败' }), id: item.id })).rejects.toBeTypeOf('string')
    await expect(store.setReminder(item, null)).rejects.toBeTypeOf('string')
    await expect(store.remove(item.id)).rejects.toBeTypeOf('string')
    expect(store.records).toEqual([item])

    sql.failWhen(undefined)
    vi.setSystemTime(NOW + 2 * MINUTE)
    await store.setReminder(item, NOW + 30 * MINUTE)
    expect(store.records[0]).toMatchObject({ reminderAt: NOW + 30 * MINUTE, updatedAt: NOW + 2 * MINUTE })
    const changed = await store.update({ ...input({ title: '改名' }), id: item.id })
    expect(store.records).toEqual([changed])
    await store.remove(item.id)
    expect(store.records).toEqual([])
  })

  it('mark a delivered reminder in memory only', async () => {
    const store = useItemsStore()
    const item = await store.create(input({ reminderAt: NOW + MINUTE }))
    const before = sql.calls.length
    vi.setSystemTime(NOW + MINUTE)
    store.markReminderDelivered(item.id)
    store.markReminderDelivered('unknown')
    expect(store.records[0]).toMatchObject({ reminderAt: null, updatedAt: NOW + MINUTE })
    expect(sql.calls).toHaveLength(before)
  })
})

describe('derived lists', () => {
  const midnight = new Date(2025, 4, 13).getTime()
  const nextMidnight = midnight + 86_400_000


  it('split the records into today and upcoming by the local day', () => {
    const store = useItemsStore()
    store.records = [
      record('evening', { startAt: midnight + 20 * 60 * MINUTE }),
      record('upcoming late', { startAt: nextMidnight + 5 * 86_400_000 }),
      record('at midnight', { startAt: midnight }),
      record('due only', { dueAt: midnight + 10 * 60 * MINUTE, itemType: 'event' }),
      record('done', { startAt: midnight + 9 * 60 * MINUTE, status: 'completed' }),
      record('tie b', { startAt: midnight + 12 * 60 * MINUTE }),
      record('tie a', { startAt: midnight + 12 * 60 * MINUTE }),
      record('next midnight', { startAt: nextMidnight }),
      record('yesterday', { startAt: midnight - 1 }),
      record('untimed', {}),
      record('done later', { startAt: nextMidnight + MINUTE, status: 'completed' }),
      record('due later', { dueAt: nextMidnight + 60 * MINUTE }),
    ]
    const ids = (list: WorkItem[]) => list.map((item) => item.id)
    expect(ids(store.today)).toEqual(['at midnight', 'done', 'due only', 'tie b', 'tie a', 'evening'])
    expect(ids(store.todayPending)).toEqual(['at midnight', 'due only', 'tie b', 'tie a', 'evening'])
    expect(ids(store.todayCompleted)).toEqual(['done'])
    expect(ids(store.upcoming)).toEqual(['upcoming late', 'next midnight', 'due later'])
  })

  it('move on to the new day at local midnight, and when the window comes back after sleeping through it', async () => {
    vi.setSystemTime(nextMidnight - 10_000)
    const store = useItemsStore()
    store.records = [
      record('tonight', { startAt: nextMidnight - 60 * MINUTE }),
      record('tomorrow', { startAt: nextMidnight + 9 * 60 * MINUTE }),
    ]
    const stop = followLocalDay(() => store.followDay())
    const ids = (list: WorkItem[]) => list.map((item) => item.id)
    expect([ids(store.today), ids(store.upcoming)]).toEqual([['tonight'], ['tomorrow']])

    await vi.advanceTimersByTimeAsync(10_100)
    expect([ids(store.today), ids(store.upcoming)]).toEqual([['tomorrow'], []])

    // Two days later without the timer having run (a machine asleep): the window's focus catches up.
    vi.setSystemTime(nextMidnight + 2 * 86_400_000 + 8 * 60 * MINUTE)
    window.dispatchEvent(new Event('focus'))
    expect(ids(store.today)).toEqual([])
    stop()
    vi.setSystemTime(nextMidnight + 5 * 86_400_000)
    window.dispatchEvent(new Event('focus'))
    await vi.advanceTimersByTimeAsync(2 * 86_400_000)
    expect(store.today).toEqual([])
    expect(vi.getTimerCount()).toBe(0)
  })

  it('follow changes of the records', async () => {
    const store = useItemsStore()
    expect(store.todayPending).toEqual([])
    const item = await store.create(input({ recurrenceRule: 'none' }))
    expect(store.todayPending.map((each) => each.id)).toEqual([item.id])
    await store.toggle(item)
    expect(store.todayPending).toEqual([])
    expect(store.todayCompleted.map((each) => each.id)).toEqual([item.id])
  })
})

describe('records', () => {
  // Derived lists walk every record on each change; proxies around 100,000 of them cost more
  // than the lists themselves. Every kind of change must still reach the lists.
  it.each([
    ['create', async (store: ReturnType<typeof useItemsStore>) => void (await store.create(input({ recurrenceRule: 'none', title: '新的' })))],
    ['toggle', (store: ReturnType<typeof useItemsStore>) => store.toggle(store.records[0])],
    ['setReminder', (store: ReturnType<typeof useItemsStore>) => store.setReminder(store.records[0], AT_0930 - MINUTE)],
    ['remove', (store: ReturnType<typeof useItemsStore>) => store.remove(store.records[0].id)],
  ])('are plain objects, and %s still updates the derived lists', async (_, change) => {
    const store = useItemsStore()
    await store.create(input({ recurrenceRule: 'none' }))
    await store.initialize()
    expect(isReactive(store.records)).toBe(false)
    expect(isReactive(store.records[0])).toBe(false)
    const before = { records: store.records, today: store.today, pending: store.todayPending }
    await change(store)
    expect(store.records).not.toBe(before.records)
    expect(store.today).not.toBe(before.today)
    expect(store.today).toEqual(store.records.filter((item) => item.startAt === AT_0930))
    expect(store.todayPending).toEqual(store.today.filter((item) => item.status === 'pending'))
  })
})

describe('load', () => {
  const HOUR = 60 * MINUTE
  const wholeList = itemsRepository.list
  const ids = (items: readonly WorkItem[]) => items.map((item) => item.id)
  const byId = (items: readonly WorkItem[]) => [...items].sort((a, b) => a.id.localeCompare(b.id))

  // 150 items two hours apart, the last 24 of them from today's 08:00 on: more than a first
  // window holds, a dozen today (every third done), a day's worth after it; one reminder.
  function seed() {
    for (let i = 0; i < 150; i++) {
      sql.write(
        'INSERT INTO items (id, item_type, title, start_at, due_at, timezone, status, created_at, updated_at) ' +
          "VALUES ($1, 'task', $1, $2, $2, 'Asia/Shanghai', $3, 1, 1)",
        `i${String(i).padStart(3, '0')}`,
        NOW + (i - 130) * 2 * HOUR,
        i % 3 === 0 ? 'completed' : 'pending',
      )
    }
    sql.write(
      "INSERT INTO reminders (id, item_id, remind_at, status, created_at, updated_at) VALUES ('r', 'i131', $1, 'pending', 1, 1)",
      NOW + 2 * HOUR - 10 * MINUTE,
    )
  }

  /** Holds the whole list's answer until released; read when asked, or only once released. */
  function holdWhole(readAt: 'asked' | 'released', outcome: 'answer' | 'failure' = 'answer') {
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    vi.spyOn(itemsRepository, 'list').mockImplementationOnce(() => {
      const early = readAt === 'asked' ? wholeList() : null
      return gate.then(() =>
        outcome === 'failure' ? Promise.reject('database error: disk I/O error (code 10)') : (early ?? wholeList()),
      )
    })
    return release
  }

  function derived(store: ReturnType<typeof useItemsStore>) {
    return {
      today: ids(store.today),
      todayPending: ids(store.todayPending),
      todayCompleted: ids(store.todayCompleted),
      upcoming: ids(store.upcoming.slice(0, 3)),
    }
  }

  it('draws from a first window before the whole list is in, and ends as a single load would', async () => {
    seed()
    const release = holdWhole('asked')
    const store = useItemsStore()
    const loading = store.initialize()
    await vi.waitFor(() => expect(store.partial).toBe(true))
    expect([store.loading, store.initialized]).toEqual([true, false])

    const whole = await wholeList()
    // The list's first rows, today's (from 00:00, i126 on) and the first pending ones after it.
    const first = [...ids(whole.slice(0, 100)), ...ids(whole.slice(126, 138)), 'i139', 'i140', 'i142']
    expect(ids(store.records)).toEqual(first)
    expect(store.records.find((item) => item.id === 'i131')?.reminderAt).toBe(NOW + 2 * HOUR - 10 * MINUTE)
    const shownFirst = derived(store)

    release()
    await loading
    expect(store.records).toEqual(whole)
    expect([store.partial, store.loading, store.initialized, store.error]).toEqual([false, false, true, ''])
    // The dashboard's lists were right from the first window on.
    expect(shownFirst).toEqual(derived(store))
    expect(shownFirst.today).toHaveLength(12)
  })

  type Store = ReturnType<typeof useItemsStore>
  const find = (store: Store, id: string) => store.records.find((item) => item.id === id) as WorkItem
  // What the stored list misses of a write: the item's time of change on a reminder change.
  const asStored = (items: WorkItem[]) => items
  const inMemory = (id: string, reminderAt: number | null) => (items: WorkItem[]) =>
    items.map((item) => (item.id === id ? { ...item, reminderAt, updatedAt: Date.now() } : item))
  const writes: [string, (store: Store) => Promise<unknown> | void, boolean, (items: WorkItem[]) => WorkItem[]][] = [
    ['a new item', (store) => store.create(input({ title: '新的', recurrenceRule: 'none' })), false, asStored],
    ['a completion', (store) => store.toggle(find(store, 'i128')), false, asStored],
    ['a completion with a follow-up', (store) => store.toggle(find(store, 'i128')), true, asStored],
    ['a reminder', (store) => store.setReminder(find(store, 'i130'), NOW + MINUTE), false, inMemory('i130', NOW + MINUTE)],
    ['a change', (store) => store.update({ ...input({ title: '改名', recurrenceRule: 'none' }), id: 'i127' }), false, asStored],
    ['a removal', (store) => store.remove('i129'), false, asStored],
    ['a delivered reminder', (store) => store.markReminderDelivered('i131'), false, inMemory('i131', null)],
  ]

  it.each(writes.flatMap(([label, write, waits, missed]) =>
    (['asked', 'released'] as const).map((readAt) => [label, readAt, write, waits, missed] as const),
  ))('keeps %s made while the whole list loads, read when %s, once', async (label, readAt, write, waits, missed) => {
    seed()
    if (label === 'a completion with a follow-up') {
      sql.write("UPDATE items SET recurrence_rule = 'daily' WHERE id = 'i128'")
    }
    const release = holdWhole(readAt)
    const store = useItemsStore()
    const loading = store.initialize()
    await vi.waitFor(() => expect(store.partial).toBe(true))
    if (waits) {
      // A completion that looks for an existing next occurrence waits for the whole list.
      const writing = write(store)
      release()
      await writing
    } else {
      await write(store)
      release()
    }
    await loading

    expect(new Set(ids(store.records)).size).toBe(store.records.length)
    expect(byId(store.records)).toEqual(byId(missed(await wholeList())))
    if (label === 'a completion with a follow-up') {
      expect(store.records.filter((item) => item.title === 'i128').map((item) => item.status)).toEqual(['completed', 'pending'])
    }
  })

  it.each([
    ['the first answer', 'first', ''],
    ['the whole list', 'whole', ITEMS_LOAD_FALLBACK],
    ['both answers', 'both', ITEMS_LOAD_FALLBACK],
  ] as const)('reports a failure of %s as a failed load, keeping the records and a write in between', async (_label, failing, text) => {
    seed()
    const store = useItemsStore()
    await store.initialize()
    const before = store.records
    sql.write("DELETE FROM items WHERE id = 'i000'")

    if (failing !== 'whole') sql.failWhen((call) => call.query === ITEMS_SQL.firstWindow)
    const release = holdWhole('released', failing === 'first' ? 'answer' : 'failure')
    const loading = store.initialize()
    if (failing === 'whole') await vi.waitFor(() => expect(store.partial).toBe(true))
    const item = await store.create(input({ title: '新的', recurrenceRule: 'none' }))
    release()
    await loading

    expect([store.error, store.loading, store.partial]).toEqual([text, false, false])
    if (failing === 'first') {
      expect(store.records).toEqual(await wholeList())
    } else {
      expect(store.records).toEqual([...before, item])
    }
  })
})
