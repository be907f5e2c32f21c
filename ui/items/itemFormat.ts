// Dates and times as the item pages show them. Built by hand rather than with
// Intl: the web view's locale data writes "5/14周二" where the pages want
// "5月14日周二", and the tests must see what the user sees.

const SHORT_WEEKDAYS = ['周日', '周一', '周二', '周三', '周四', '周五', '周六']
const LONG_WEEKDAYS = ['星期日', '星期一', '星期二', '星期三', '星期四', '星期五', '星期六']

export function pad2(value: number): string {
  return String(value).padStart(2, '0')
}

function asDate(value: number | Date): Date {
  return typeof value === 'number' ? new Date(value) : value
}

/** Two-digit hour and minute on a 24-hour clock: "09:30". */
export function timeOfDay(value: number | Date): string {
  const date = asDate(value)
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}`
}

/** Month and day with the short weekday: "5月14日周二". */
export function itemDate(value: number | Date): string {
  const date = asDate(value)
  return `${date.getMonth() + 1}月${date.getDate()}日${SHORT_WEEKDAYS[date.getDay()]}`
}

/** Month, day and long weekday: "5月14日星期二". */
export function longDate(value: number | Date): string {
  const date = asDate(value)
  return `${date.getMonth() + 1}月${date.getDate()}日${LONG_WEEKDAYS[date.getDay()]}`
}

/** Year and month: "2024年5月". */
export function monthTitle(value: number | Date): string {
  const date = asDate(value)
  return `${date.getFullYear()}年${date.getMonth() + 1}月`
}

/** Month and day digits: "5/14". */
export function shortDate(value: number | Date): string {
  const date = asDate(value)
  return `${date.getMonth() + 1}/${date.getDate()}`
}

/** The local calendar date as the native date field holds it: "2024-05-14". */
export function isoDate(value: number | Date): string {
  const date = asDate(value)
  return `${String(date.getFullYear()).padStart(4, '0')}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`
}

/** The local time with seconds as the native time field holds it: "09:30:00". */
export function isoTime(value: number | Date): string {
  const date = asDate(value)
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`
}

/** Whole minutes shown for a number of seconds, halves upward. */
export function minutesFromSeconds(seconds: number): number {
  return Math.round(seconds / 60)
}
