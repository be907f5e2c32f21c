import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  aggregatePeriod,
  buildMonthlyReport,
  buildWeeklyReport,
  dailySeries,
  findBestFocusDay,
  startOfMonth,
  startOfWeek,
  summarizePeriod,
  toMinutes,
  type PeriodAggregate,
  type ReportItem,
  type ReportSession,
} from './reportCalculator'
import { chartColumns } from './reportPeriods'

// Local wall-clock time in the zone the test fixed; month is 1-based here.
const at = (y: number, m: number, d: number, h = 0, min = 0, s = 0, ms = 0) =>
  new Date(y, m - 1, d, h, min, s, ms).getTime()

function item(fields: Partial<ReportItem>): ReportItem {
  return { status: 'pending', completedAt: null, startAt: null, dueAt: null, createdAt: 0, priority: 'medium', ...fields }
}
const done = (completedAt: number, fields: Partial<ReportItem> = {}) =>
  item({ status: 'completed', completedAt, startAt: completedAt, ...fields })
const session = (endedAt: number, actualSeconds = 1500): ReportSession => ({ endedAt, actualSeconds })

const zero: PeriodAggregate = {
  completedItems: 0,
  scheduledItems: 0,
  overdueItems: 0,
  highPriorityCompleted: 0,
  focusSeconds: 0,
  focusSessions: 0,
}

function inZone(zone: string) {
  beforeEach(() => {
    vi.stubEnv('TZ', zone)
  })
  afterEach(() => {
    vi.unstubAllEnvs()
  })
}

describe('without daylight saving (Asia/Shanghai)', () => {
  inZone('Asia/Shanghai')

  it.each([
    ['a Wednesday', [2026, 12, 16, 15], [2026, 12, 14]],
    ['a Sunday at 23:59', [2026, 12, 20, 23, 59], [2026, 12, 14]],
    ['a Monday at 00:00', [2026, 12, 21, 0, 0], [2026, 12, 21]],
    ['a Sunday across a month end', [2027, 1, 3, 12], [2026, 12, 28]],
  ])('the week of %s starts on its Monday', (_what, time, monday) => {
    expect(startOfWeek(at(...(time as [number, number, number])))).toBe(at(...(monday as [number, number, number])))
  })

  it('a month starts on its 1st at midnight', () => {
    expect(startOfMonth(at(2026, 2, 28, 23, 59))).toBe(at(2026, 2, 1))
  })

  it.each([
    ['ends exactly at the start: in', () => session(at(2026, 12, 14)), 1],
    ['ends one ms before the end: in', () => session(at(2026, 12, 21) - 1), 1],
    ['ends exactly at the end: next period', () => session(at(2026, 12, 21)), 0],
  ])('a session that %s', (_what, make, count) => {
    expect(aggregatePeriod([], [make()], at(2026, 12, 14), at(2026, 12, 21)).focusSessions).toBe(count)
  })

  it('counts completed, scheduled, overdue and high priority as the fields say', () => {
    const start = at(2026, 12, 14)
    const end = at(2026, 12, 21)
    const items = [
      done(at(2026, 12, 15, 10), { priority: 'high' }),
      done(at(2026, 12, 16, 10)),
      // completed before the range, planned in it
      done(at(2026, 12, 13, 10), { startAt: at(2026, 12, 15) }),
      // neither start nor due: planned by its creation
      item({ createdAt: at(2026, 12, 17) }),
      // due in range, still pending → overdue
      item({ dueAt: at(2026, 12, 18), startAt: at(2026, 12, 18) }),
      // due in range, completed exactly at the end → overdue
      item({ status: 'completed', dueAt: at(2026, 12, 18), completedAt: end }),
      // due in range, completed one ms before the end → not overdue
      item({ status: 'completed', dueAt: at(2026, 12, 18), completedAt: end - 1 }),
      // cancelled: not completed; its completion time before the end keeps it from overdue
      item({ status: 'cancelled', completedAt: at(2026, 12, 15), dueAt: at(2026, 12, 19) }),
    ]
    expect(aggregatePeriod(items, [session(start, 100), session(end - 1, 20)], start, end)).toEqual({
      completedItems: 3,
      scheduledItems: 8,
      overdueItems: 2,
      highPriorityCompleted: 1,
      focusSeconds: 120,
      focusSessions: 2,
    })
  })

  it.each([
    [29, 0],
    [89, 1],
    [90, 2],
    [149, 2],
    [150, 3],
    [0, 0],
  ])('toMinutes(%i) is %i', (seconds, minutes) => {
    expect(toMinutes(seconds)).toBe(minutes)
  })

  it.each([
    ['empty', zero, zero, '本周还没有完成事项或专注记录，从一件小事开始积累。'],
    [
      'focus only: the normal sentence with 0',
      { ...zero, focusSessions: 1, focusSeconds: 90 },
      { ...zero, completedItems: 2 },
      '本周已完成 0 项，比上一周期少 2 项；累计专注 2 分钟。',
    ],
    ['more', { ...zero, completedItems: 5, focusSeconds: 89 }, { ...zero, completedItems: 2 }, '本周已完成 5 项，比上一周期多 3 项；累计专注 1 分钟。'],
    ['equal', { ...zero, completedItems: 2, focusSeconds: 29 }, { ...zero, completedItems: 2 }, '本周已完成 2 项，与上一周期持平；累计专注 0 分钟。'],
  ])('summary: %s', (_what, current, previous, text) => {
    expect(summarizePeriod('本周', current, previous)).toBe(text)
  })

  it('the best focus day is the earliest of equal maxima, and none without focus', () => {
    const start = at(2026, 12, 14)
    const series = dailySeries([], [session(at(2026, 12, 15, 9), 600), session(at(2026, 12, 17, 9), 600)], start, 7)
    expect(series.map((p) => p.label)).toEqual(['周一', '周二', '周三', '周四', '周五', '周六', '周日'])
    expect(findBestFocusDay(series)).toBe('12/15周二')
    expect(findBestFocusDay(dailySeries([], [session(at(2026, 12, 15), 0)], start, 7))).toBeNull()
  })

  it('a running week counts the current millisecond and compares the same elapsed part of last week', () => {
    const now = at(2026, 12, 16, 15, 0)
    const items = [
      done(now),
      done(at(2026, 12, 9, 15, 0)), // last week, same instant: inside the comparison
      done(at(2026, 12, 9, 15, 0, 0, 1)), // one ms later: outside
      item({ dueAt: at(2026, 12, 16, 14) }), // due before now, pending: overdue
      item({ dueAt: at(2026, 12, 18) }), // due later this week: not yet
    ]
    const report = buildWeeklyReport(items, [session(at(2026, 12, 17), 600)], now, now)
    expect(report.periodStart).toBe(at(2026, 12, 14))
    expect(report.periodEnd).toBe(now + 1)
    expect(report.current.completedItems).toBe(1)
    expect(report.current.overdueItems).toBe(1)
    expect(report.previous.completedItems).toBe(1)
    expect(report.daily).toHaveLength(7)
    // a session later in the running week still shows in the day series
    expect(report.daily[3].focusSeconds).toBe(600)
    expect(report.summary).toBe('本周已完成 1 项，与上一周期持平；累计专注 0 分钟。')
  })

  it('a past week is compared with the whole week before it', () => {
    const now = at(2026, 12, 16, 15)
    const items = [done(at(2026, 12, 7)), done(at(2026, 12, 13, 23, 59)), done(at(2026, 12, 6, 23, 59))]
    const report = buildWeeklyReport(items, [], at(2026, 12, 10), now)
    expect(report.periodEnd).toBe(at(2026, 12, 14))
    expect(report.current.completedItems).toBe(2)
    expect(report.previous.completedItems).toBe(1)
    expect(report.summary.startsWith('该周已完成 2 项')).toBe(true)
    expect(report.bestFocusDay).toBeNull()
  })

  it('a session across midnight counts on the day it ends', () => {
    const ended = at(2026, 12, 15, 0, 10)
    const report = buildWeeklyReport([], [{ endedAt: ended, actualSeconds: 1500 }], ended, at(2026, 12, 16))
    expect(report.daily.map((p) => p.focusSeconds)).toEqual([0, 1500, 0, 0, 0, 0, 0])
  })

  // The chart keeps five columns whatever the number of buckets.
  it.each([
    ['a past February of 28 days', [2026, 2, 10], 28, 4, [7, 7, 7, 7]],
    ['a past March of 31 days', [2026, 3, 10], 31, 5, [7, 7, 7, 7, 3]],
    ['a past leap February', [2028, 2, 10], 29, 5, [7, 7, 7, 7, 1]],
  ])('%s has its day points and week buckets, charted in five columns', (_what, anchor, days, buckets, bucketDays) => {
    const [y, m] = anchor as number[]
    // one completed item on every day of the month
    const items = Array.from({ length: days }, (_, k) => done(at(y, m, k + 1, 12)))
    const report = buildMonthlyReport(items, [], at(...(anchor as [number, number, number])), at(2030, 1, 1))
    expect(report.daily).toHaveLength(days)
    expect(report.weekly.map((b) => b.label)).toEqual(Array.from({ length: buckets }, (_, r) => `第 ${r + 1} 周`))
    expect(report.weekly.map((b) => b.completedItems)).toEqual(bucketDays)
    expect(report.weekly[0].date).toBe(at(y, m, 1))
    expect(report.summary.startsWith('该月')).toBe(true)
    expect(chartColumns(report.kind)).toBe(5)
  })

  it.each([
    ['a past March against the whole of February', [2026, 3, 5], [2026, 4, 10], [2026, 2, 1], [2026, 2, 28, 23, 59], 2],
    ['a past February against the whole of January', [2026, 2, 5], [2026, 4, 10], [2026, 1, 1], [2026, 1, 31, 23, 59], 2],
    // the 10th of a running month: the first 9 days and the elapsed part of the 10th
    ['the 10th of a running month', [2026, 4, 10, 12], [2026, 4, 10, 12], [2026, 3, 10, 12], [2026, 3, 10, 12, 0, 0, 1], 1],
    // the 31st after a 30-day month: the whole previous month
    ['the 31st after a 30-day month', [2026, 5, 31, 8], [2026, 5, 31, 8], [2026, 4, 1], [2026, 4, 30, 23, 59], 2],
  ])('monthly comparison: %s', (_what, anchor, now, inside, edge, count) => {
    const a = at(...(anchor as [number, number, number]))
    const n = at(...(now as [number, number, number]))
    const items = [done(at(...(inside as [number, number, number]))), done(at(...(edge as [number, number, number])))]
    expect(buildMonthlyReport(items, [], a, n).previous.completedItems).toBe(count)
  })

  it('a running month begins its summary with 本月', () => {
    const now = at(2026, 12, 16, 9)
    const report = buildMonthlyReport([done(now)], [], now, now)
    expect(report.summary).toBe('本月已完成 1 项，比上一周期多 1 项；累计专注 0 分钟。')
    expect(report.periodEnd).toBe(now + 1)
    expect(report.weekly).toHaveLength(5)
  })

  it('empty records give zero counts, the empty sentence and no best day', () => {
    const report = buildWeeklyReport([], [], at(2026, 12, 16), at(2026, 12, 16))
    expect(report.current).toEqual(zero)
    expect(report.previous).toEqual(zero)
    expect(report.bestFocusDay).toBeNull()
    expect(report.summary).toBe('本周还没有完成事项或专注记录，从一件小事开始积累。')
  })
})

describe('across a daylight-saving change (Europe/Berlin)', () => {
  inZone('Europe/Berlin')

  // 29 March 2026: clocks go from 02:00 to 03:00, so that Sunday has 23 hours.
  it('the spring week has seven calendar days and ends at the next Monday midnight', () => {
    const sundayLate = at(2026, 3, 29, 23, 30)
    const report = buildWeeklyReport([done(sundayLate)], [session(sundayLate, 600)], at(2026, 3, 25), at(2026, 4, 10))
    expect(report.periodEnd).toBe(at(2026, 3, 30))
    expect(report.periodEnd - report.periodStart).toBe(7 * 86_400_000 - 3_600_000)
    expect(report.daily.map((p) => p.date)).toEqual(Array.from({ length: 7 }, (_, k) => at(2026, 3, 23 + k)))
    // with fixed 24-hour steps this would land in the next week's Monday
    expect(report.daily[6].completedItems).toBe(1)
    expect(report.current.completedItems).toBe(1)
    expect(report.bestFocusDay).toBe('3/29周日')
  })

  it('the week after the change does not count the Sunday evening of the week before', () => {
    const report = buildWeeklyReport([done(at(2026, 3, 29, 23, 30))], [], at(2026, 4, 1), at(2026, 4, 10))
    expect(report.current.completedItems).toBe(0)
    expect(report.previous.completedItems).toBe(1)
    expect(report.periodStart).toBe(at(2026, 3, 30))
  })

  // 25 October 2026: clocks go from 03:00 back to 02:00, so that Sunday has 25 hours.
  it('the autumn week keeps its last hour', () => {
    const sundayLate = at(2026, 10, 25, 23, 30)
    const report = buildWeeklyReport([done(sundayLate)], [], at(2026, 10, 21), at(2026, 11, 10))
    expect(report.periodEnd - report.periodStart).toBe(7 * 86_400_000 + 3_600_000)
    expect(report.daily[6].completedItems).toBe(1)
    expect(report.daily[6].label).toBe('周日')
  })

  it('a running week after the change compares the same wall-clock time of the week before', () => {
    const now = at(2026, 4, 1, 10)
    const report = buildWeeklyReport([done(at(2026, 3, 25, 10)), done(at(2026, 3, 25, 10, 30))], [], now, now)
    expect(report.previous.completedItems).toBe(1)
  })

  it('March has 31 day points starting at each local midnight', () => {
    const report = buildMonthlyReport([], [], at(2026, 3, 10), at(2026, 5, 1))
    expect(report.daily).toHaveLength(31)
    expect(report.daily[30].date).toBe(at(2026, 3, 31))
    expect(report.weekly[4].date).toBe(at(2026, 3, 29))
    expect(report.periodEnd).toBe(at(2026, 4, 1))
  })
})
