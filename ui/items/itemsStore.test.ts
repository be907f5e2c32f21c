import { createPinia, setActivePinia } from 'pinia'
import { isReactive } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { WorkItem, WorkItemInput } from '../data/itemsRepository'
import { ITEMS_SQL, itemsRepository } from '../data/itemsRepository'
import { installSqliteService } from '../testing/sqliteService'
import { followLocalDay } from './dayClock'
import { useItemsStore } from './itemsStore'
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
