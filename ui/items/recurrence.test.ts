import { afterEach, describe, expect, it, vi } from 'vitest'
import type { RecurrenceRule } from './recurrence'
import { DAY_MS, localDayRange, nextOccurrence, recurrenceLabel } from './recurrence'

// Run under several time zones by the test script: every expectation is in
// local calendar terms, and the zone-specific ones say which zone they need.
const zone = Intl.DateTimeFormat().resolvedOptions().timeZone
const HOUR = 3_600_000

/** Local time from [year, month 1-12, day, hour, minute]. */
type Local = [number, number, number, number, number]
function local([year, month, day, hour, minute]: Local): number {
  return new Date(year, month - 1, day, hour, minute).getTime()
}

describe('nextOccurrence', () => {
  it.each<[string, RecurrenceRule, Local, Local]>([
    ['daily, Tuesday to Wednesday', 'daily', [2025, 5, 13, 9, 30], [2025, 5, 14, 9, 30]],
    ['daily, over the year end', 'daily', [2025, 12, 31, 23, 45], [2026, 1, 1, 23, 45]],
    ['daily, into a leap day', 'daily', [2024, 2, 28, 8, 0], [2024, 2, 29, 8, 0]],
    ['daily, past February in a common year', 'daily', [2025, 2, 28, 8, 0], [2025, 3, 1, 8, 0]],
    ['daily, at midnight', 'daily', [2025, 6, 30, 0, 0], [2025, 7, 1, 0, 0]],
    ['weekly, over a month end', 'weekly', [2025, 1, 29, 10, 0], [2025, 2, 5, 10, 0]],
    ['weekly, over the year end', 'weekly', [2024, 12, 28, 18, 5], [2025, 1, 4, 18, 5]],
    ['monthly, 31 January in a common year', 'monthly', [2025, 1, 31, 9, 0], [2025, 3, 3, 9, 0]],
    ['monthly, 31 January in a leap year', 'monthly', [2024, 1, 31, 9, 0], [2024, 3, 2, 9, 0]],
    ['monthly, 30 January in a common year', 'monthly', [2025, 1, 30, 9, 0], [2025, 3, 2, 9, 0]],
    ['monthly, 31 March', 'monthly', [2025, 3, 31, 9, 0], [2025, 5, 1, 9, 0]],
    ['monthly, a leap day', 'monthly', [2024, 2, 29, 7, 15], [2024, 3, 29, 7, 15]],
    ['monthly, December', 'monthly', [2025, 12, 15, 20, 0], [2026, 1, 15, 20, 0]],
    ['weekdays, Monday', 'weekdays', [2025, 5, 19, 9, 0], [2025, 5, 20, 9, 0]],
    ['weekdays, Thursday', 'weekdays', [2025, 5, 15, 9, 0], [2025, 5, 16, 9, 0]],
    ['weekdays, Friday', 'weekdays', [2025, 5, 16, 9, 0], [2025, 5, 19, 9, 0]],
    ['weekdays, Saturday', 'weekdays', [2025, 5, 17, 9, 0], [2025, 5, 19, 9, 0]],
    ['weekdays, Sunday', 'weekdays', [2025, 5, 18, 9, 0], [2025, 5, 19, 9, 0]],
    ['weekdays, Friday at a month end', 'weekdays', [2025, 1, 31, 17, 30], [2025, 2, 3, 17, 30]],
  ])('%s', (_label, rule, start, next) => {
    expect(nextOccurrence(local(start), rule)).toBe(local(next))
  })

  it.each<RecurrenceRule>(['daily', 'weekly', 'monthly', 'weekdays'])('keeps milliseconds and seconds (%s)', (rule) => {
    const start = local([2025, 5, 14, 9, 30]) + 42_123
    expect((nextOccurrence(start, rule) as number) % 60_000).toBe(start % 60_000)
  })

  it('does not repeat "none"', () => {
    expect(nextOccurrence(local([2025, 5, 14, 9, 30]), 'none')).toBeNull()
  })

  // Across a change of daylight-saving time the next start keeps the local
  // time of day, so the elapsed time is not a whole number of days.
  const elapsedHours: Record<string, Record<string, number>> = {
    'America/New_York': { spring: 23, autumn: 25, weekSpring: 167, monthAutumn: 31 * 24 + 1, weekdaysSpring: 71 },
    'Asia/Shanghai': { spring: 24, autumn: 24, weekSpring: 168, monthAutumn: 31 * 24, weekdaysSpring: 72 },
  }
  it.each<[string, RecurrenceRule, Local, Local]>([
    ['spring', 'daily', [2025, 3, 8, 9, 30], [2025, 3, 9, 9, 30]],
    ['autumn', 'daily', [2025, 11, 1, 9, 30], [2025, 11, 2, 9, 30]],
    ['weekSpring', 'weekly', [2025, 3, 5, 8, 0], [2025, 3, 12, 8, 0]],
    ['monthAutumn', 'monthly', [2025, 10, 15, 8, 0], [2025, 11, 15, 8, 0]],
    ['weekdaysSpring', 'weekdays', [2025, 3, 7, 9, 0], [2025, 3, 10, 9, 0]],
  ])('keeps the local time over a daylight-saving change (%s)', (key, rule, start, next) => {
    const answer = nextOccurrence(local(start), rule) as number
    expect(answer).toBe(local(next))
    const hours = elapsedHours[zone]?.[key]
    if (hours !== undefined) {
      expect((answer - local(start)) / HOUR).toBe(hours)
    }
  })
})

describe('recurrenceLabel', () => {
  it.each<[RecurrenceRule, string]>([
    ['none', ''],
    ['daily', '每天'],
    ['weekdays', '工作日'],
    ['weekly', '每周'],
    ['monthly', '每月'],
  ])('%s reads "%s"', (rule, label) => {
    expect(recurrenceLabel(rule)).toBe(label)
  })
})

describe('localDayRange', () => {
  afterEach(() => vi.useRealTimers())

  it.each<[string, Local, Local]>([
    ['the middle of a day', [2025, 5, 14, 15, 20], [2025, 5, 14, 0, 0]],
    ['local midnight itself', [2025, 5, 14, 0, 0], [2025, 5, 14, 0, 0]],
    ['the last minute of a day', [2025, 12, 31, 23, 59], [2025, 12, 31, 0, 0]],
    ['a daylight-saving day', [2025, 3, 9, 12, 0], [2025, 3, 9, 0, 0]],
  ])('starts at local midnight of %s and lasts 24 hours', (_label, at, midnight) => {
    for (const date of [new Date(local(at)), local(at)]) {
      expect(localDayRange(date)).toEqual({ start: local(midnight), end: local(midnight) + DAY_MS })
    }
  })

  it.runIf(zone === 'America/New_York')('ends 24 hours after midnight, not at the next midnight', () => {
    // 9 March 2025 has 23 hours in New York: the fixed end lies at 01:00 of the next day.
    const { end } = localDayRange(new Date(2025, 2, 9, 12, 0))
    expect(new Date(end).getHours()).toBe(1)
  })

  it('takes the current day by default', () => {
    vi.useFakeTimers({ now: local([2025, 5, 14, 15, 20]) })
    expect(localDayRange().start).toBe(local([2025, 5, 14, 0, 0]))
  })
})
