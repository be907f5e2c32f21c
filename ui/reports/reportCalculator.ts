// Weekly and monthly reports computed from the user's items and focus sessions.
// Pure functions of the records and a clock: nothing is read, kept or written.
//
// Every boundary is a local calendar day (local midnight to the next local
// midnight), never a fixed 24 hours, so a week or month that holds a
// daylight-saving change neither counts an hour twice nor loses one. Without
// daylight saving the two are the same.
import type { WorkItem } from '../data/itemsRepository'
import type { PomodoroSession } from '../data/focusSessionsRepository'

export const DAY_MS = 86_400_000

export type ReportItem = Pick<WorkItem, 'status' | 'completedAt' | 'startAt' | 'dueAt' | 'createdAt' | 'priority'>
export type ReportSession = Pick<PomodoroSession, 'endedAt' | 'actualSeconds'>

export interface PeriodAggregate {
  completedItems: number
  scheduledItems: number
  overdueItems: number
  highPriorityCompleted: number
  focusSeconds: number
  focusSessions: number
}

export interface SeriesPoint {
  date: number
  label: string
  completedItems: number
  focusSeconds: number
}

export interface WeeklyReport {
  kind: 'weekly'
  periodStart: number
  periodEnd: number
  weekStart: number
  generatedAt: number
  current: PeriodAggregate
  previous: PeriodAggregate
  daily: SeriesPoint[]
  summary: string
  bestFocusDay: string | null
}

export interface MonthlyReport {
  kind: 'monthly'
  periodStart: number
  periodEnd: number
  monthStart: number
  generatedAt: number
  current: PeriodAggregate
  previous: PeriodAggregate
  daily: SeriesPoint[]
  weekly: SeriesPoint[]
  summary: string
  bestFocusDay: string | null
}

export type Report = WeeklyReport | MonthlyReport

/** Local midnight `days` calendar days after the local day of `time`. */
export function addLocalDays(time: number, days: number): number {
  const date = new Date(time)
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days).getTime()
}

export function startOfWeek(time: number = Date.now()): number {
  const date = new Date(time)
  const weekday = date.getDay() === 0 ? 7 : date.getDay()
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() - (weekday - 1)).getTime()
}

export function startOfMonth(time: number = Date.now()): number {
  const date = new Date(time)
  return new Date(date.getFullYear(), date.getMonth(), 1).getTime()
}

export function startOfNextMonth(monthStart: number): number {
  const date = new Date(monthStart)
  return new Date(
    date.getFullYear(),
    date.getMonth() + 1,
    1,
    date.getHours(),
    date.getMinutes(),
    date.getSeconds(),
    date.getMilliseconds(),
  ).getTime()
}

function startOfPreviousMonth(monthStart: number): number {
  const date = new Date(monthStart)
  return new Date(date.getFullYear(), date.getMonth() - 1, 1).getTime()
}

export function inRange(value: number | null | undefined, start: number, end: number): boolean {
  return value !== null && value !== undefined && start <= value && value < end
}

/** seconds / 60 to the nearest whole minute, halves upward. */
export function toMinutes(seconds: number): number {
  return Math.floor(seconds / 60 + 0.5)
}

function plannedAt(item: ReportItem): number {
  return item.startAt ?? item.dueAt ?? item.createdAt
}

export function aggregatePeriod(
  items: readonly ReportItem[],
  sessions: readonly ReportSession[],
  start: number,
  end: number,
): PeriodAggregate {
  const result: PeriodAggregate = {
    completedItems: 0,
    scheduledItems: 0,
    overdueItems: 0,
    highPriorityCompleted: 0,
    focusSeconds: 0,
    focusSessions: 0,
  }
  for (const item of items) {
    if (item.status === 'completed' && inRange(item.completedAt, start, end)) {
      result.completedItems += 1
      if (item.priority === 'high') result.highPriorityCompleted += 1
    }
    if (inRange(plannedAt(item), start, end)) result.scheduledItems += 1
    if (inRange(item.dueAt, start, end) && (item.completedAt === null || item.completedAt >= end)) {
      result.overdueItems += 1
    }
  }
  for (const session of sessions) {
    if (inRange(session.endedAt, start, end)) {
      result.focusSeconds += session.actualSeconds
      result.focusSessions += 1
    }
  }
  return result
}

export function summarizePeriod(prefix: string, current: PeriodAggregate, previous: PeriodAggregate): string {
  if (current.completedItems === 0 && current.focusSessions === 0) {
    return `${prefix}还没有完成事项或专注记录，从一件小事开始积累。`
  }
  const d = current.completedItems - previous.completedItems
  const comparison = d === 0 ? '与上一周期持平' : d > 0 ? `比上一周期多 ${d} 项` : `比上一周期少 ${-d} 项`
  return `${prefix}已完成 ${current.completedItems} 项，${comparison}；累计专注 ${toMinutes(current.focusSeconds)} 分钟。`
}

function seriesPoint(
  items: readonly ReportItem[],
  sessions: readonly ReportSession[],
  start: number,
  end: number,
  label: string,
): SeriesPoint {
  let completedItems = 0
  for (const item of items) {
    if (item.status === 'completed' && inRange(item.completedAt, start, end)) completedItems += 1
  }
  let focusSeconds = 0
  for (const session of sessions) {
    if (inRange(session.endedAt, start, end)) focusSeconds += session.actualSeconds
  }
  return { date: start, label, completedItems, focusSeconds }
}

/** `count` points, one per local calendar day from `start`. */
export function dailySeries(
  items: readonly ReportItem[],
  sessions: readonly ReportSession[],
  start: number,
  count: number,
): SeriesPoint[] {
  const weekday = new Intl.DateTimeFormat('zh-CN', { weekday: 'short' })
  const points: SeriesPoint[] = []
  for (let k = 0; k < count; k += 1) {
    const dayStart = addLocalDays(start, k)
    points.push(seriesPoint(items, sessions, dayStart, addLocalDays(start, k + 1), weekday.format(dayStart)))
  }
  return points
}

export function findBestFocusDay(series: readonly SeriesPoint[]): string | null {
  let best: SeriesPoint | null = null
  for (const point of series) {
    if (point.focusSeconds > 0 && (best === null || point.focusSeconds > best.focusSeconds)) best = point
  }
  if (best === null) return null
  return new Intl.DateTimeFormat('zh-CN', { month: 'numeric', day: 'numeric', weekday: 'short' }).format(best.date)
}

/**
 * The end of the comparison range of a running period: the same local
 * calendar offset and time of day as `now`, `back` shifted by the caller,
 * plus one millisecond as for the current range.
 */
function sameWallClock(now: number, shift: (date: Date) => [number, number, number]): number {
  const date = new Date(now)
  const [year, month, day] = shift(date)
  return (
    new Date(year, month, day, date.getHours(), date.getMinutes(), date.getSeconds(), date.getMilliseconds()).getTime() + 1
  )
}

export function buildWeeklyReport(
  items: readonly ReportItem[],
  sessions: readonly ReportSession[],
  anchor: number = Date.now(),
  now: number = Date.now(),
): WeeklyReport {
  const weekStart = startOfWeek(anchor)
  const weekEnd = addLocalDays(weekStart, 7)
  const running = weekStart === startOfWeek(now)
  const periodEnd = running ? Math.min(now + 1, weekEnd) : weekEnd
  const previousStart = addLocalDays(weekStart, -7)
  const previousEnd = running
    ? Math.min(
        sameWallClock(now, (d) => [d.getFullYear(), d.getMonth(), d.getDate() - 7]),
        weekStart,
      )
    : weekStart
  const current = aggregatePeriod(items, sessions, weekStart, periodEnd)
  const previous = aggregatePeriod(items, sessions, previousStart, previousEnd)
  const daily = dailySeries(items, sessions, weekStart, 7)
  return {
    kind: 'weekly',
    periodStart: weekStart,
    periodEnd,
    weekStart,
    generatedAt: now,
    current,
    previous,
    daily,
    summary: summarizePeriod(running ? '本周' : '该周', current, previous),
    bestFocusDay: findBestFocusDay(daily),
  }
}

export function buildMonthlyReport(
  items: readonly ReportItem[],
  sessions: readonly ReportSession[],
  anchor: number = Date.now(),
  now: number = Date.now(),
): MonthlyReport {
  const monthStart = startOfMonth(anchor)
  const monthEnd = startOfNextMonth(monthStart)
  const running = monthStart === startOfMonth(now)
  const periodEnd = running ? Math.min(now + 1, monthEnd) : monthEnd
  const previousStart = startOfPreviousMonth(monthStart)
  // The same day of the month and time of day in the month before; a day it
  // does not have runs on into this month and is cut at its start.
  const previousEnd = running
    ? Math.min(
        sameWallClock(now, (d) => [d.getFullYear(), d.getMonth() - 1, d.getDate()]),
        monthStart,
      )
    : monthStart
  const current = aggregatePeriod(items, sessions, monthStart, periodEnd)
  const previous = aggregatePeriod(items, sessions, previousStart, previousEnd)
  const days = new Date(new Date(monthStart).getFullYear(), new Date(monthStart).getMonth() + 1, 0).getDate()
  const daily = dailySeries(items, sessions, monthStart, days)
  const weekly: SeriesPoint[] = []
  for (let r = 0; r * 7 < days; r += 1) {
    const start = addLocalDays(monthStart, r * 7)
    const end = Math.min(addLocalDays(monthStart, r * 7 + 7), monthEnd)
    weekly.push(seriesPoint(items, sessions, start, end, `第 ${r + 1} 周`))
  }
  return {
    kind: 'monthly',
    periodStart: monthStart,
    periodEnd,
    monthStart,
    generatedAt: now,
    current,
    previous,
    daily,
    weekly,
    summary: summarizePeriod(running ? '本月' : '该月', current, previous),
    bestFocusDay: findBestFocusDay(daily),
  }
}
