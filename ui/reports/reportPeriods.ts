// What the reports page offers and shows around a report: the periods to pick
// from, the period label, the change lines of the metric cards and the chart
// bars. Weeks step by calendar days, so a daylight-saving change never skips
// or repeats a week in the list.
import { addLocalDays, startOfMonth, startOfWeek, toMinutes, type SeriesPoint } from './reportCalculator'

export type ReportMode = 'weekly' | 'monthly'

export interface PeriodOption {
  value: number
  label: string
}

const monthDay = () => new Intl.DateTimeFormat('zh-CN', { month: 'numeric', day: 'numeric' })
const fullDate = () => new Intl.DateTimeFormat('zh-CN', { year: 'numeric', month: 'numeric', day: 'numeric' })
const yearMonth = () => new Intl.DateTimeFormat('zh-CN', { year: 'numeric', month: 'long' })

export function weekOptions(now: number = Date.now()): PeriodOption[] {
  const format = monthDay()
  const thisWeek = startOfWeek(now)
  return Array.from({ length: 12 }, (_, k) => {
    const value = addLocalDays(thisWeek, -7 * k)
    const label = `${format.format(value)} - ${format.format(addLocalDays(value, 6))}`
    return { value, label: k === 0 ? `本周 · ${label}` : label }
  })
}

export function monthOptions(now: number = Date.now()): PeriodOption[] {
  const format = yearMonth()
  const current = new Date(startOfMonth(now))
  return Array.from({ length: 6 }, (_, k) => {
    const value = new Date(current.getFullYear(), current.getMonth() - k, 1).getTime()
    return { value, label: k === 0 ? `本月 · ${format.format(value)}` : format.format(value) }
  })
}

export function periodLabel(mode: ReportMode, selected: number): string {
  if (mode === 'monthly') return yearMonth().format(selected)
  const format = fullDate()
  return `${format.format(selected)} - ${format.format(addLocalDays(selected, 6))}`
}

/** The change line of a metric card; minutes are compared as whole minutes by the caller. */
export function compareText(current: number, previous: number, unit: string): string {
  const d = current - previous
  if (d === 0) return '与上一周期持平'
  return `${d > 0 ? '增加' : '减少'} ${Math.abs(d)} ${unit}`
}

/**
 * The columns of a chart's bar area: a week's seven days, or the five week buckets the longest
 * month has, so a four-bucket February keeps the bars of every other month's width and place.
 */
export function chartColumns(kind: ReportMode): number {
  return kind === 'monthly' ? 5 : 7
}

export interface ChartBar {
  label: string
  /** The number written above the bar. */
  value: number
  /** Height as a percentage of the bar track. */
  height: number
}

function heights(values: number[], floor: number): number[] {
  const top = Math.max(floor, ...values)
  return values.map((value) => (value > 0 ? Math.max(9, (value / top) * 100) : 2))
}

export function itemBars(series: readonly SeriesPoint[]): ChartBar[] {
  const values = series.map((point) => point.completedItems)
  const h = heights(values, 1)
  return series.map((point, i) => ({ label: point.label, value: values[i], height: h[i] }))
}

/** Scaled on seconds; the scale never falls below one minute. */
export function focusBars(series: readonly SeriesPoint[]): ChartBar[] {
  const h = heights(
    series.map((point) => point.focusSeconds),
    60,
  )
  return series.map((point, i) => ({ label: point.label, value: toMinutes(point.focusSeconds), height: h[i] }))
}

export function chartName(bars: readonly ChartBar[], unit: string): string {
  return bars.map((bar) => `${bar.label}${bar.value}${unit}`).join('，')
}
