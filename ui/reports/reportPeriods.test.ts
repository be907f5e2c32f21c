import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { SeriesPoint } from './reportCalculator'
import { chartName, compareText, focusBars, itemBars, monthOptions, periodLabel, weekOptions } from './reportPeriods'

const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime()
const point = (label: string, completedItems: number, focusSeconds: number): SeriesPoint => ({
  date: 0,
  label,
  completedItems,
  focusSeconds,
})

describe('periods', () => {
  beforeEach(() => {
    vi.stubEnv('TZ', 'Europe/Berlin')
  })
  afterEach(() => {
    vi.unstubAllEnvs()
  })

  it('offers 12 weeks, newest first, each a Monday, across a daylight-saving change', () => {
    // Monday just after midnight, the week after clocks went forward
    const weeks = weekOptions(at(2026, 4, 6, 0, 30))
    expect(weeks).toHaveLength(12)
    expect(weeks[0]).toEqual({ value: at(2026, 4, 6), label: '本周 · 4/6 - 4/12' })
    expect(weeks[1]).toEqual({ value: at(2026, 3, 30), label: '3/30 - 4/5' })
    expect(weeks[2]).toEqual({ value: at(2026, 3, 23), label: '3/23 - 3/29' })
    expect(weeks[11].value).toBe(at(2026, 1, 19))
  })

  it('offers 6 months, newest first, across a year end', () => {
    const months = monthOptions(at(2027, 2, 14))
    expect(months.map((m) => m.label)).toEqual(['本月 · 2027年2月', '2027年1月', '2026年12月', '2026年11月', '2026年10月', '2026年9月'])
    expect(months[2].value).toBe(at(2026, 12, 1))
  })

  it.each([
    ['weekly', at(2026, 12, 14), '2026/12/14 - 2026/12/20'],
    ['monthly', at(2026, 12, 1), '2026年12月'],
  ] as const)('the %s period label', (mode, selected, label) => {
    expect(periodLabel(mode, selected)).toBe(label)
  })
})

describe('metric change lines', () => {
  it.each([
    [5, 2, '项', '增加 3 项'],
    [10, 20, '分钟', '减少 10 分钟'],
    [4, 4, '项', '与上一周期持平'],
  ])('%i against %i', (current, previous, unit, text) => {
    expect(compareText(current, previous, unit)).toBe(text)
  })
})

describe('chart bars', () => {
  it('a largest count of 1 is 100 %, a 0 is a 2 % stub and nothing nonzero is below 9 %', () => {
    expect(itemBars([point('周一', 1, 0), point('周二', 0, 0)]).map((b) => b.height)).toEqual([100, 2])
    expect(itemBars([point('周一', 100, 0), point('周二', 1, 0)]).map((b) => b.height)).toEqual([100, 9])
  })

  it('focus is scaled on seconds with a one-minute floor', () => {
    const [bar] = focusBars([point('周一', 0, 20), point('周二', 0, 0)])
    expect(bar.value).toBe(0)
    expect(bar.height).toBeCloseTo(33.33, 2)
  })

  it('names every bar in the accessible name', () => {
    const series = [point('周一', 2, 1500), point('周二', 0, 0)]
    expect(chartName(itemBars(series), '项')).toBe('周一2项，周二0项')
    expect(chartName(focusBars(series), '分钟')).toBe('周一25分钟，周二0分钟')
  })
})
