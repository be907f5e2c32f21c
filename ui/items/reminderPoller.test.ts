import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { DueReminder, WorkItem } from '../data/itemsRepository'
import { itemsRepository, PREVIEW_ITEMS_KEY } from '../data/itemsRepository'
import { answerByName, installFakeBridge } from '../testing/fakeBridge'
import { notify } from '../platform/systemNotifications'
import { checkDueReminders, REMINDER_EVENT, startReminderScheduler } from './reminderPoller'

vi.mock('../platform/systemNotifications', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../platform/systemNotifications')>()
  return { ...actual, notify: vi.fn(actual.notify) }
})

const NOW = new Date(2025, 4, 14, 9, 0).getTime()
const MINUTE = 60_000

/** Preview records with reminders at the given minutes from NOW. */
function storeItems(...reminders: [title: string, minutes: number][]): WorkItem[] {
  const items = reminders.map(([title, minutes]) => ({
    id: `item-${title}`,
    itemType: 'task',
    title,
    notes: null,
    startAt: NOW + minutes * MINUTE,
    endAt: null,
    dueAt: NOW + minutes * MINUTE,
    allDay: false,
    timezone: 'Asia/Shanghai',
    priority: 'medium',
    status: 'pending',
    completedAt: null,
    reminderAt: NOW + minutes * MINUTE,
    recurrenceRule: 'none',
    createdAt: 0,
    updatedAt: 0,
  })) satisfies WorkItem[]
  localStorage.setItem(PREVIEW_ITEMS_KEY, JSON.stringify(items))
  return items
}

function pendingTitles(): string[] {
  const items = JSON.parse(localStorage.getItem(PREVIEW_ITEMS_KEY) ?? '[]') as WorkItem[]
  return items.filter((item) => item.reminderAt !== null).map((item) => item.title)
}

let log: string[]
let delivered: DueReminder[]
const onReminder = (event: WindowEventMap['quillharbor:reminder']) => {
  log.push(`event ${event.detail.title}`)
  delivered.push(event.detail)
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW })
  log = []
  delivered = []
  window.addEventListener(REMINDER_EVENT, onReminder)
  vi.mocked(notify).mockImplementation(async (_title, body) => {
    log.push(`notify ${body}`)
    return true
  })
  const mark = itemsRepository.markReminderFired
  vi.spyOn(itemsRepository, 'markReminderFired').mockImplementation(async (id, itemId) => {
    log.push(`mark ${id}`)
    return mark(id, itemId)
  })
})
afterEach(() => {
  window.removeEventListener(REMINDER_EVENT, onReminder)
  vi.useRealTimers()
  localStorage.clear()
})

describe('checkDueReminders', () => {
  it('notifies, marks and announces each due reminder in the order the repository gives', async () => {
    storeItems(['first', -10], ['not yet', 1], ['later', -1], ['now', 0])
    await checkDueReminders()
    expect(log).toEqual([
      'notify first',
      'mark item-first',
      'event first',
      'notify later',
      'mark item-later',
      'event later',
      'notify now',
      'mark item-now',
      'event now',
    ])
    expect(vi.mocked(notify).mock.calls[0]).toEqual(['栖羽台提醒', 'first'])
    expect(delivered[0]).toEqual({ id: 'item-first', itemId: 'item-first', title: 'first', remindAt: NOW - 10 * MINUTE })
    expect(pendingTitles()).toEqual(['not yet'])

    log = []
    await checkDueReminders()
    expect(log).toEqual([])
  })

  it('runs one pass at a time and drops a pass asked for meanwhile', async () => {
    storeItems(['first', -1])
    let answer!: (reminders: DueReminder[]) => void
    const due = vi
      .spyOn(itemsRepository, 'dueReminders')
      .mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)))
    const first = checkDueReminders()
    await checkDueReminders()
    expect(due).toHaveBeenCalledTimes(1)

    answer([{ id: 'item-first', itemId: 'item-first', title: 'first', remindAt: NOW - MINUTE }])
    await first
    await checkDueReminders()
    expect(due).toHaveBeenCalledTimes(2)
    expect(delivered.map((reminder) => reminder.title)).toEqual(['first'])
  })

  it.each([
    ['is not permitted', async () => false],
    ['fails', () => Promise.reject(new Error('通知服务不可用'))],
  ])('still marks and announces a reminder whose notification %s', async (_label, outcome) => {
    storeItems(['a', -2], ['b', -1])
    vi.mocked(notify).mockImplementation(outcome)
    await checkDueReminders()
    expect(delivered.map((reminder) => reminder.title)).toEqual(['a', 'b'])
    expect(pendingTitles()).toEqual([])
  })

  it('marks and prompts a reminder at once while its notification has not answered', async () => {
    // The real notify in the desktop shell, with a notification server that never reports back.
    const actual = await vi.importActual<typeof import('../platform/systemNotifications')>('../platform/systemNotifications')
    vi.mocked(notify).mockImplementation(actual.notify)
    installFakeBridge(answerByName({ 'plugin:notification|is_permission_granted': () => true }))
    vi.stubGlobal(
      'Notification',
      class extends EventTarget {
        static permission = 'default'
        static requestPermission = async () => 'granted'
      },
    )
    const due = vi.spyOn(itemsRepository, 'dueReminders').mockResolvedValue([
      { id: 'r1', itemId: 'item-a', title: 'a', remindAt: NOW },
    ])
    vi.spyOn(itemsRepository, 'markReminderFired').mockResolvedValue()

    const mark = vi.mocked(itemsRepository.markReminderFired)
    await checkDueReminders()
    expect(delivered.map((reminder) => reminder.id)).toEqual(['r1'])
    expect(mark).toHaveBeenCalledWith('r1', 'item-a')
    expect(due).toHaveBeenCalledTimes(1)
    // The notification gives up later on its own, and nothing of the pass waits for it.
    await vi.advanceTimersByTimeAsync(actual.NOTIFY_TIMEOUT_MS)
    expect(delivered).toHaveLength(1)
  })

  it('ends the pass at a failed mark and leaves that reminder and the rest pending', async () => {
    storeItems(['a', -3], ['b', -2], ['c', -1])
    const mark = vi.mocked(itemsRepository.markReminderFired).getMockImplementation()!
    vi.mocked(itemsRepository.markReminderFired).mockImplementation(async (id, itemId) => {
      if (itemId === 'item-b') {
        throw 'database error: database is locked (code 5)'
      }
      return mark(id, itemId)
    })
    await expect(checkDueReminders()).rejects.toBe('database error: database is locked (code 5)')
    expect(delivered.map((reminder) => reminder.title)).toEqual(['a'])
    expect(log).not.toContain('notify c')
    expect(pendingTitles()).toEqual(['b', 'c'])

    vi.mocked(itemsRepository.markReminderFired).mockImplementation(mark)
    await checkDueReminders()
    expect(delivered.map((reminder) => reminder.title)).toEqual(['a', 'b', 'c'])
  })

  it('frees the pass after a failed query', async () => {
    vi.spyOn(itemsRepository, 'dueReminders').mockRejectedValueOnce('database error: disk I/O error (code 10)')
    await expect(checkDueReminders()).rejects.toBe('database error: disk I/O error (code 10)')
    storeItems(['a', 0])
    await checkDueReminders()
    expect(delivered).toHaveLength(1)
  })
})

describe('startReminderScheduler', () => {
  let stop: (() => void) | undefined
  afterEach(() => stop?.())

  it('polls at once, every 15 s and whenever the window comes back into view, until stopped', async () => {
    const due = vi.spyOn(itemsRepository, 'dueReminders')
    stop = startReminderScheduler()
    await vi.advanceTimersByTimeAsync(0)
    expect(due).toHaveBeenCalledTimes(1)

    await vi.advanceTimersByTimeAsync(14_999)
    expect(due).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(due).toHaveBeenCalledTimes(2)

    for (const [target, name] of [
      [window, 'focus'],
      [window, 'pageshow'],
      [document, 'visibilitychange'],
    ] as const) {
      target.dispatchEvent(new Event(name))
      await vi.advanceTimersByTimeAsync(0)
    }
    expect(due).toHaveBeenCalledTimes(5)

    stop()
    window.dispatchEvent(new Event('focus'))
    document.dispatchEvent(new Event('visibilitychange'))
    await vi.advanceTimersByTimeAsync(60_000)
    expect(due).toHaveBeenCalledTimes(5)
  })

  it('delivers a reminder that came due during a pass within 15 s after it', async () => {
    storeItems(['first', 0], ['second', 0.1])
    stop = startReminderScheduler()
    await vi.advanceTimersByTimeAsync(0)
    expect(delivered.map((reminder) => reminder.title)).toEqual(['first'])
    await vi.advanceTimersByTimeAsync(15_000)
    expect(delivered.map((reminder) => reminder.title)).toEqual(['first', 'second'])
  })

  it('keeps one schedule when started again', async () => {
    const due = vi.spyOn(itemsRepository, 'dueReminders')
    startReminderScheduler()
    await vi.advanceTimersByTimeAsync(0)
    stop = startReminderScheduler()
    await vi.advanceTimersByTimeAsync(0)
    expect(due).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(15_000)
    window.dispatchEvent(new Event('focus'))
    await vi.advanceTimersByTimeAsync(0)
    expect(due).toHaveBeenCalledTimes(4)
  })

  it('starts no pass and marks nothing more once the page is being unloaded', async () => {
    storeItems(['a', -2], ['b', -1])
    // The page starts to go away while the first reminder is being marked.
    const mark = vi.mocked(itemsRepository.markReminderFired).getMockImplementation()!
    vi.spyOn(itemsRepository, 'markReminderFired').mockImplementation(async (id, itemId) => {
      window.dispatchEvent(new Event('beforeunload'))
      return mark(id, itemId)
    })
    const due = vi.spyOn(itemsRepository, 'dueReminders')
    stop = startReminderScheduler()
    await vi.advanceTimersByTimeAsync(0)
    expect(pendingTitles()).toEqual(['b'])

    for (const [target, name] of [
      [window, 'pagehide'],
      [document, 'visibilitychange'],
      [window, 'focus'],
    ] as const) {
      target.dispatchEvent(new Event(name))
    }
    await vi.advanceTimersByTimeAsync(15_000)
    expect(due).toHaveBeenCalledTimes(1)
    expect(pendingTitles()).toEqual(['b'])

    // Shown again from the page cache: the page lives on and delivers.
    window.dispatchEvent(new Event('pageshow'))
    await vi.advanceTimersByTimeAsync(0)
    expect(pendingTitles()).toEqual([])
  })

  it('records a failed pass and keeps polling', async () => {
    const console_ = vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(itemsRepository, 'dueReminders').mockRejectedValueOnce('database error: disk I/O error (code 10)')
    storeItems(['a', 0])
    stop = startReminderScheduler()
    await vi.advanceTimersByTimeAsync(0)
    expect(console_).toHaveBeenCalledWith(expect.any(String), 'database error: disk I/O error (code 10)')
    expect(delivered).toEqual([])
    await vi.advanceTimersByTimeAsync(15_000)
    expect(delivered.map((reminder) => reminder.title)).toEqual(['a'])
  })
})
