import type { RecurrenceRule } from '../data/itemsRepository'

export type { RecurrenceRule }

export const DAY_MS = 86_400_000

const labels: Record<RecurrenceRule, string> = {
  none: '',
  daily: '每天',
  weekdays: '工作日',
  weekly: '每周',
  monthly: '每月',
}

/** The rule's short label; empty for "none". */
export function recurrenceLabel(rule: RecurrenceRule): string {
  return labels[rule] ?? ''
}

/**
 * The next start of a repeating item, on the local calendar and at the same
 * local time of day; null when the item does not repeat. A monthly start on a
 * day the next month lacks runs on into the month after (31 January gives
 * 3 March in a common year).
 */
export function nextOccurrence(start: number, rule: RecurrenceRule): number | null {
  const next = new Date(start)
  switch (rule) {
    case 'daily':
      next.setDate(next.getDate() + 1)
      break
    case 'weekly':
      next.setDate(next.getDate() + 7)
      break
    case 'monthly':
      next.setMonth(next.getMonth() + 1)
      break
    case 'weekdays':
      do {
        next.setDate(next.getDate() + 1)
      } while (next.getDay() === 0 || next.getDay() === 6)
      break
    default:
      return null
  }
  return next.getTime()
}

/** The local day of `date`: from its local midnight for a fixed 24 hours. */
export function localDayRange(date: Date | number = new Date()): { start: number; end: number } {
  const day = new Date(date)
  const start = new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime()
  return { start, end: start + DAY_MS }
}
