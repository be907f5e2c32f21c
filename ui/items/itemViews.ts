// What the dashboard, the task list and the calendar compute from the items:
// kept apart from the components so the orders and the grid can be tested.
import type { WorkItem } from '../data/itemsRepository'

export type TaskFilter = 'all' | 'today' | 'upcoming' | 'completed'

export const taskFilters: ReadonlyArray<{ value: TaskFilter; label: string; heading: string }> = [
  { value: 'all', label: '全部', heading: '全部事项' },
  { value: 'today', label: '今天', heading: '今天' },
  { value: 'upcoming', label: '未来', heading: '未来安排' },
  { value: 'completed', label: '已完成', heading: '已经完成' },
]

/** The dashboard's greeting for a local hour. */
export function greeting(hour: number): string {
  if (hour < 11) return '早上好'
  if (hour < 18) return '下午好'
  return '晚上好'
}

/** The start a card shows: the start, else the due time; null when neither is set. */
export function shownStart(item: WorkItem): number | null {
  return item.startAt ?? item.dueAt ?? null
}

/**
 * The dashboard's next item: the first pending item of today that has not
 * started yet, else the first pending item of today at all.
 */
export function nextItem(todayPending: readonly WorkItem[], now: number): WorkItem | null {
  return todayPending.find((item) => (item.startAt ?? 0) >= now) ?? todayPending[0] ?? null
}

export interface TaskSources {
  records: readonly WorkItem[]
  today: readonly WorkItem[]
  upcoming: readonly WorkItem[]
}

/** The task list's items for a filter and a search text, in start order. */
export function shownTasks(sources: TaskSources, filter: TaskFilter, search: string): WorkItem[] {
  const items = filter === 'today' ? sources.today : filter === 'upcoming' ? sources.upcoming : sources.records
  const needle = search.trim().toLocaleLowerCase()
  const startOf = (item: WorkItem) => item.startAt ?? item.dueAt ?? 0
  // One walk picks and checks the order: the records come in start order already, so the sort
  // is mostly not needed at all.
  const shown: WorkItem[] = []
  let sorted = true
  let last = -Infinity
  for (const item of items) {
    if (filter === 'completed' ? item.status !== 'completed' : item.status === 'cancelled') continue
    if (needle !== '' && !`${item.title} ${item.notes ?? ''}`.toLocaleLowerCase().includes(needle)) continue
    const at = startOf(item)
    if (at < last) sorted = false
    last = at
    shown.push(item)
  }
  // Array sorting is stable, so equal starts keep the order they came in.
  return sorted ? shown : shown.sort((a, b) => startOf(a) - startOf(b))
}

/** The first day of the month that holds `date`, at local midnight. */
export function monthStart(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), 1)
}

/** The month `offset` months after the one starting at `month`. */
export function shiftMonth(month: Date, offset: number): Date {
  return new Date(month.getFullYear(), month.getMonth() + offset, 1)
}

/** The 42 days of the month grid, from the Monday on or before the 1st. */
export function calendarDays(month: Date): Date[] {
  const first = monthStart(month)
  const lead = (first.getDay() + 6) % 7
  return Array.from(
    { length: 42 },
    (_, index) => new Date(first.getFullYear(), first.getMonth(), 1 + index - lead),
  )
}

export function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()
}

/** The items that start on a local date, whatever their status, in the order of the records. */
export function itemsOnDay(records: readonly WorkItem[], day: Date): WorkItem[] {
  return records.filter((item) => item.startAt != null && sameDay(new Date(item.startAt), day))
}

/** The year select's choices: ten years either side of the current one. */
export function yearChoices(currentYear: number): number[] {
  return Array.from({ length: 21 }, (_, index) => currentYear - 10 + index)
}

export const MONTH_CELL_LIMIT = 3
