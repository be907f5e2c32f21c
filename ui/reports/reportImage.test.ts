import { describe, expect, it } from 'vitest'
import type { SeriesPoint } from './reportCalculator'
import { chartBars, wrapCanvasText } from './reportImage'

// A drawing context whose every character is 10 px wide and that records each drawn line.
function recordingContext() {
  const lines: [string, number, number][] = []
  const ctx = {
    measureText: (text: string) => ({ width: [...text].length * 10 }),
    fillText: (text: string, x: number, y: number) => lines.push([text, x, y]),
  } as unknown as CanvasRenderingContext2D
  return { ctx, lines }
}

describe('wrapCanvasText', () => {
  it.each([
    ['one short line', '本周完成', [['本周完成', 98, 493]]],
    ['two full lines, the rest dropped', 'abcdefghijkl', [['abcd', 98, 493], ['efgh', 98, 525]]],
    ['a second line up to the full width', 'abcdefgh', [['abcd', 98, 493], ['efgh', 98, 525]]],
    // characters outside the basic plane are one character, never split in halves
    ['whole characters', '😀😀😀😀😀', [['😀😀😀😀', 98, 493], ['😀', 98, 525]]],
    ['nothing', '', []],
  ])('%s', (_what, text, expected) => {
    const { ctx, lines } = recordingContext()
    wrapCanvasText(ctx, text, 98, 493, 40, 32, 2)
    expect(lines).toEqual(expected)
  })
})

const point = (completedItems: number, focusSeconds: number): SeriesPoint => ({
  date: 0,
  label: '周一',
  completedItems,
  focusSeconds,
})

describe('chartBars', () => {
  it('shares one scale: 3 items and 45 minutes make top 4.5', () => {
    const [bar] = chartBars([point(3, 45 * 60), ...Array.from({ length: 6 }, () => point(0, 0))])
    expect(bar.items.height).toBeCloseTo(126.67, 2)
    expect(bar.focus.height).toBeCloseTo(190, 6)
    expect(bar.focus.y).toBeCloseTo(655, 6)
  })

  it('draws 2-pixel stubs on the baseline when every value is 0', () => {
    const bars = chartBars(Array.from({ length: 7 }, () => point(0, 0)))
    for (const bar of bars) {
      expect(bar.items).toMatchObject({ y: 845, height: 2 })
      expect(bar.focus).toMatchObject({ y: 845, height: 2 })
    }
  })

  it.each([
    [7, 755 / 7],
    [4, 755 / 4],
    [5, 151],
  ])('%i points have slots of 755 / n pixels', (n, slot) => {
    const bars = chartBars(Array.from({ length: n }, () => point(1, 0)))
    expect(bars[1].items.x - bars[0].items.x).toBeCloseTo(slot, 6)
    expect(bars[0].items.x).toBeCloseTo(105 + 0.2 * slot, 6)
    expect(bars[0].items.width).toBeCloseTo(Math.max(10, 0.24 * slot), 6)
    expect(bars[0].focus.x - bars[0].items.x).toBeCloseTo(Math.max(13, 0.28 * slot), 6)
    expect(bars[0].labelX).toBeCloseTo(105 + slot / 2, 6)
  })
})
