import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { DueReminder, WorkItemInput } from '../data/itemsRepository'
import { ITEMS_SQL, itemsRepository } from '../data/itemsRepository'
import { installSqliteService } from '../testing/sqliteService'
import { useItemsStore } from './itemsStore'
import { checkDueReminders, REMINDER_EVENT } from './reminderPoller'
import { createReminderQueue } from './reminderQueue'

vi.mock('../platform/systemNotifications', () => ({ notify: vi.fn(async () => true) }))

const NOW = new Date(2025, 4, 14, 9, 0).getTime()
const MINUTE = 60_000

let sql: ReturnType<typeof installSqliteService>
let queue: ReturnType<typeof createReminderQueue>

/** What the page asked of the window, in order: true to draw attention, false to let go. */
function attention(): boolean[] {
  return sql.bridge.invoke.mock.calls
    .filter(([name]) => name === 'set_reminder_attention')
    .map(([, args]) => (args as { active: boolean }).active)
}

function shownTitle(): string | null {
  return queue.shown.value?.title ?? null
}

async function itemWithReminder(title: string, overrides: Partial<WorkItemInput> = {}) {
  return useItemsStore().create({
    title,
    startAt: NOW + 10 * MINUTE,
    priority: 'medium',
    reminderAt: NOW,
    ...overrides,
  })
}

/** Delivers what is due as the poller does, into this queue. */
async function deliver(): Promise<void> {
  window.addEventListener(REMINDER_EVENT, queue.onReminderEvent)
  try {
    await checkDueReminders()
  } finally {
    window.removeEventListener(REMINDER_EVENT, queue.onReminderEvent)
  }
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW })
  setActivePinia(createPinia())
  sql = installSqliteService()
  queue = createReminderQueue()
})
afterEach(() => {
  vi.useRealTimers()
  sql.db.close()
})

describe('the reminder queue', () => {
  it('shows reminders one at a time in delivery order and keeps the window in attention until the last', async () => {
    await itemWithReminder('second', { reminderAt: NOW - MINUTE })
    await itemWithReminder('first', { reminderAt: NOW - 2 * MINUTE })
    await itemWithReminder('third', { reminderAt: NOW })
    await deliver()

    expect(shownTitle()).toBe('first')
    expect(queue.waiting.value.map((reminder) => reminder.title)).toEqual(['second', 'third'])
    expect(attention()).toEqual([true])
    // Delivered reminders no longer show on their items.
    expect(useItemsStore().records.map((item) => item.reminderAt)).toEqual([null, null, null])

    const seen: (string | null)[] = []
    for (let i = 0; i < 3; i++) {
      queue.closeReminder()
      seen.push(shownTitle())
    }
    expect(seen).toEqual(['second', 'third', null])
    expect(attention()).toEqual([true, true, true, false])
  })

  it('takes a reminder arriving while one is shown behind it without asking for attention again', () => {
    const reminder = (id: string): DueReminder => ({ id, itemId: `item-${id}`, title: id, remindAt: NOW })
    window.addEventListener(REMINDER_EVENT, queue.onReminderEvent)
    try {
      window.dispatchEvent(new CustomEvent(REMINDER_EVENT, { detail: reminder('a') }))
      window.dispatchEvent(new CustomEvent(REMINDER_EVENT, { detail: reminder('b') }))
      // Not a reminder: nothing to show.
      window.dispatchEvent(new Event(REMINDER_EVENT))
    } finally {
      window.removeEventListener(REMINDER_EVENT, queue.onReminderEvent)
    }
    expect(shownTitle()).toBe('a')
    expect(queue.waiting.value.map((each) => each.id)).toEqual(['b'])
    expect(attention()).toEqual([true])
  })

  it('completes a repeating item from the prompt; its next occurrence has no reminder', async () => {
    const item = await itemWithReminder('晨会', { recurrenceRule: 'daily' })
    await deliver()
    await queue.completeFromReminder()

    const store = useItemsStore()
    expect(store.records.map((record) => [record.title, record.status, record.startAt, record.reminderAt])).toEqual([
      ['晨会', 'completed', item.startAt, null],
      ['晨会', 'pending', item.startAt! + 86_400_000, null],
    ])
    expect(shownTitle()).toBeNull()
    expect(attention()).toEqual([true, false])
  })

  it('only moves on when the item was completed or removed meanwhile', async () => {
    const done = await itemWithReminder('done', { recurrenceRule: 'daily', reminderAt: NOW - MINUTE })
    const gone = await itemWithReminder('gone')
    await deliver()
    const store = useItemsStore()
    await store.toggle(store.records[0])
    await store.remove(gone.id)
    const before = store.records.length

    await queue.completeFromReminder()
    expect(shownTitle()).toBe('gone')
    await queue.snoozeReminder(5)
    expect(shownTitle()).toBeNull()
    expect(store.records).toHaveLength(before)
    expect(store.records.find((record) => record.id === done.id)?.status).toBe('completed')
  })

  it('snoozes: the item gets a new reminder that comes due and is prompted again', async () => {
    const item = await itemWithReminder('写周报')
    await deliver()
    vi.setSystemTime(NOW + 30_000)
    await queue.snoozeReminder(10)

    expect(shownTitle()).toBeNull()
    const snoozedAt = NOW + 30_000 + 600_000
    expect(useItemsStore().records[0].reminderAt).toBe(snoozedAt)
    expect(await itemsRepository.dueReminders(snoozedAt - 1)).toEqual([])

    vi.setSystemTime(snoozedAt)
    await deliver()
    expect(queue.shown.value).toMatchObject({ itemId: item.id, title: '写周报', remindAt: snoozedAt })
    expect(attention()).toEqual([true, false, true])
  })

  it.each([
    ['完成', () => queue.completeFromReminder(), ITEMS_SQL.setStatus],
    ['稍后', () => queue.snoozeReminder(30), ITEMS_SQL.insertReminder],
  ])('stays on the reminder when %s fails', async (_label, press, failing) => {
    const console_ = vi.spyOn(console, 'error').mockImplementation(() => {})
    await itemWithReminder('写周报')
    await deliver()
    sql.failWhen((call) => call.query === failing)
    await press()
    expect(shownTitle()).toBe('写周报')
    expect(queue.acting.value).toBe(false)
    expect(attention()).toEqual([true])
    expect(console_).toHaveBeenCalled()

    sql.failWhen(undefined)
    await press()
    expect(shownTitle()).toBeNull()
  })

  it.each([
    ['succeeds', false, 'second', 'pending'],
    ['fails', true, 'first', 'pending'],
  ])('takes one button at a time: a double click whose first action %s skips nothing', async (_l, fails, shown, status) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await itemWithReminder('first', { reminderAt: NOW - MINUTE })
    await itemWithReminder('second')
    await deliver()
    sql.failWhen(fails ? (call) => call.query === ITEMS_SQL.insertReminder : undefined)

    const first = queue.snoozeReminder(5)
    expect(queue.acting.value).toBe(true)
    const second = queue.snoozeReminder(5)
    queue.closeReminder()
    void queue.completeFromReminder()
    await Promise.all([first, second])

    expect(shownTitle()).toBe(shown)
    expect(useItemsStore().records.map((record) => record.status)).toEqual([status, status])
  })

  it('shows the prompt also when the window cannot be brought forward', async () => {
    const answer = sql.bridge.invoke.getMockImplementation()!
    sql.bridge.invoke.mockImplementation(async (name, args) => {
      if (name === 'set_reminder_attention') {
        throw '找不到主窗口'
      }
      return answer(name, args)
    })
    await itemWithReminder('写周报')
    await deliver()
    expect(shownTitle()).toBe('写周报')
    queue.closeReminder()
    expect(shownTitle()).toBeNull()
  })

  it('drops everything and lets the window go when cleared', async () => {
    await itemWithReminder('a', { reminderAt: NOW - MINUTE })
    await itemWithReminder('b')
    await deliver()
    queue.clear()
    expect(shownTitle()).toBeNull()
    expect(queue.waiting.value).toEqual([])
    expect(attention()).toEqual([true, false])
  })
})
