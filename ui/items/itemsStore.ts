import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { itemsRepository } from '../data/itemsRepository'
import type { WorkItem, WorkItemInput } from '../data/itemsRepository'
import { localDayRange, nextOccurrence } from './recurrence'

export const ITEMS_LOAD_FALLBACK = '无法读取本地数据'

/**
 * The first answer of a load: the first rows of the list (a tall task list's first screen
 * and then some), every item of the day, and the first pending items after it (as many as
 * the dashboard shows).
 */
export const FIRST_WINDOW = { rows: 100, upcoming: 3 } as const

/** One change of the records, made again to a load's answer that may or may not hold it. */
type Change = (items: readonly WorkItem[]) => readonly WorkItem[]

function added(item: WorkItem): Change {
  return (items) =>
    items.some((each) => each.id === item.id) ? items.map((each) => (each.id === item.id ? item : each)) : [...items, item]
}

function changed(id: string, change: (item: WorkItem) => WorkItem): Change {
  return (items) => {
    const index = items.findIndex((item) => item.id === id)
    if (index < 0) return items
    const next = items.slice()
    next[index] = change(next[index])
    return next
  }
}

function removed(id: string): Change {
  return (items) => items.filter((item) => item.id !== id)
}

function replayed(steps: readonly Change[], items: readonly WorkItem[]): readonly WorkItem[] {
  return steps.reduce((current, step) => step(current), items)
}

function startOf(item: WorkItem): number | null {
  return item.startAt ?? item.dueAt
}

export const useItemsStore = defineStore('items', () => {
  /**
   * Every listed item in the repository's order; items created since the last load at the end.
   * Shallow: the lists derived from it read plain objects, not proxies of 100,000 records, so
   * every change puts in a new array (and a changed record is a new object).
   */
  const records = shallowRef<readonly WorkItem[]>([])
  const loading = ref(false)
  const error = ref('')
  const initialized = ref(false)
  /** Whether the records are a load's first window, with the whole list still on its way. */
  const partial = ref(false)

  // The load under way: the records it started from and every change made since. Its answer
  // may have been read before or after any of those writes, so each is made again to it
  // (idempotently), and a failed load goes back to the records it started from with them.
  let pending: { base: readonly WorkItem[]; steps: Change[] } | null = null
  let loads = 0
  let loaded: Promise<void> = Promise.resolve()

  // Items with a completion or reminder change on its way. A second click on
  // the same item while the first is under way would otherwise complete it
  // twice (two follow-ups) or race two reminders against each other.
  const busy = ref(new Set<string>())

  // The local day the lists are for. Not read from the clock inside the lists,
  // which would cache yesterday's until the records change: the shell moves it
  // on at midnight and when the window comes back (followDay).
  const day = ref(localDayRange())

  /** Moves the lists on to the current local day; nothing changes within one day. */
  function followDay(): void {
    const now = localDayRange()
    if (now.start !== day.value.start) {
      day.value = now
    }
  }

  // Today's items and the pending ones after today, from one walk over the records: with
  // 100,000 of them each walk counts, and every list the pages show derives from these two.
  const days = computed(() => {
    const { start, end } = day.value
    const today: WorkItem[] = []
    const upcoming: WorkItem[] = []
    let sorted = true
    for (const item of records.value) {
      const at = startOf(item)
      if (at === null) continue
      if (at >= end) {
        if (item.status === 'pending') upcoming.push(item)
      } else if (at >= start) {
        if (today.length > 0 && at < (startOf(today[today.length - 1]) as number)) sorted = false
        today.push(item)
      }
    }
    if (!sorted) today.sort((a, b) => (startOf(a) as number) - (startOf(b) as number))
    return { today, upcoming }
  })
  const today = computed(() => days.value.today)
  const todayPending = computed(() => today.value.filter((item) => item.status === 'pending'))
  const todayCompleted = computed(() => today.value.filter((item) => item.status === 'completed'))
  const upcoming = computed(() => days.value.upcoming)

  function apply(step: Change): void {
    records.value = step(records.value)
    pending?.steps.push(step)
  }

  function replace(id: string, change: (item: WorkItem) => WorkItem): void {
    apply(changed(id, change))
  }

  /** Whether a completion or reminder change of this item is under way. */
  function isBusy(id: string): boolean {
    return busy.value.has(id)
  }

  async function exclusive(id: string, work: () => Promise<void>): Promise<void> {
    if (busy.value.has(id)) {
      return
    }
    busy.value.add(id)
    try {
      await work()
    } finally {
      busy.value.delete(id)
    }
  }

  /**
   * Loads the records. Never rejects: a failure is kept in `error` and the records stay as they
   * were. The lists draw first from a small first answer while the whole list is read behind
   * it; the whole list then replaces it. A failed first answer only means waiting for the whole.
   */
  function initialize(): Promise<void> {
    loaded = load()
    return loaded
  }

  async function load(): Promise<void> {
    const own = ++loads
    const current = pending ?? { base: records.value, steps: [] }
    pending = current
    loading.value = true
    error.value = ''
    // The first answer is asked first, so a service that answers in order answers it first.
    const first = itemsRepository.firstWindow(day.value, FIRST_WINDOW).catch(() => null)
    const whole = itemsRepository.list()
    let wholeIn = false
    whole.then(
      () => (wholeIn = true),
      () => (wholeIn = true),
    )
    try {
      const window = await first
      if (window !== null && !wholeIn && own === loads) {
        records.value = replayed(current.steps, window)
        partial.value = true
        performance.mark('quillharbor:items-first')
      }
      const answer = await whole
      if (own !== loads) return
      records.value = replayed(current.steps, answer)
      initialized.value = true
      // The items benchmark tells the load from the render by this mark.
      performance.mark('quillharbor:items-loaded')
    } catch (failure) {
      if (own !== loads) return
      records.value = replayed(current.steps, current.base)
      error.value = failure instanceof Error ? failure.message : ITEMS_LOAD_FALLBACK
    } finally {
      if (own === loads) {
        pending = null
        partial.value = false
        loading.value = false
      }
    }
  }

  async function create(input: WorkItemInput): Promise<WorkItem> {
    const item = await itemsRepository.create(input)
    apply(added(item))
    return item
  }

  async function update(input: WorkItemInput & { id: string }): Promise<WorkItem> {
    const item = await itemsRepository.update(input)
    replace(item.id, () => item)
    return item
  }

  /**
   * Completes a pending item or reopens a completed one. Completing a
   * repeating item with a start also creates its next occurrence, in the same
   * write, unless a pending one with the same title and start is there
   * already. Ignored while
   * another completion or reminder change of the item is under way.
   */
  function toggle(item: WorkItem): Promise<void> {
    return exclusive(item.id, async () => {
      const completing = item.status !== 'completed'
      let followUp: WorkItem | null = null
      if (completing && item.startAt && item.recurrenceRule !== 'none') {
        // The duplicate may be anywhere in the list: a first window is not enough to tell.
        if (partial.value) await loaded
        const next = nextOccurrence(item.startAt, item.recurrenceRule)
        const duplicate = records.value.some(
          (record) => record.title === item.title && record.startAt === next && record.status === 'pending',
        )
        if (next !== null && !duplicate) {
          // Only a reminder still pending now carries over: one that was
          // delivered already gives the follow-up none.
          const lead = item.reminderAt === null ? null : item.startAt - item.reminderAt
          followUp = await itemsRepository.completeWithFollowUp(item.id, {
            title: item.title,
            ...(item.notes === null ? {} : { notes: item.notes }),
            itemType: item.itemType,
            startAt: next,
            priority: item.priority,
            allDay: item.allDay,
            reminderAt: lead === null ? null : next - lead,
            recurrenceRule: item.recurrenceRule,
          })
        }
      }
      if (followUp === null) {
        await itemsRepository.setCompleted(item.id, completing)
      } else {
        apply(added(followUp))
      }
      const now = Date.now()
      replace(item.id, (record) =>
        completing
          ? { ...record, status: 'completed', completedAt: now, reminderAt: null, updatedAt: now }
          : { ...record, status: 'pending', completedAt: null, updatedAt: now },
      )
    })
  }

  async function remove(id: string): Promise<void> {
    await itemsRepository.remove(id)
    apply(removed(id))
  }

  /** Replaces the item's pending reminder. Ignored while another change of the item is under way. */
  function setReminder(item: WorkItem, time: number | null): Promise<void> {
    return exclusive(item.id, async () => {
      await itemsRepository.setReminder(item.id, time)
      const now = Date.now()
      replace(item.id, (record) => ({ ...record, reminderAt: time, updatedAt: now }))
    })
  }

  /** The reminder was delivered: in memory only, the item shows none any more. */
  function markReminderDelivered(itemId: string): void {
    const now = Date.now()
    replace(itemId, (record) => ({ ...record, reminderAt: null, updatedAt: now }))
  }

  return {
    records,
    loading,
    error,
    initialized,
    partial,
    today,
    todayPending,
    todayCompleted,
    upcoming,
    isBusy,
    followDay,
    initialize,
    create,
    update,
    toggle,
    remove,
    setReminder,
    markReminderDelivered,
  }
})
