import { describe, expect, it } from 'vitest'
import { GRID_GAP, gridLayout } from './launcherGrid'

/** The width each card gets when the grid's tracks grow up to their limit. */
function cardWidth(width: number, windowWidth: number): number {
  const { columns, template } = gridLayout(width, windowWidth)
  const share = (width - GRID_GAP * (columns - 1)) / columns
  const widest = /minmax\(0, (\d+)px\)/.exec(template)
  return widest ? Math.min(Number(widest[1]), share) : share
}

describe('the card grid', () => {
  // Grid widths are what the page leaves beside the sidebar and the rail at that window width.
  it.each([
    ['a 1,240 px window', 756, 1240, 2, 360],
    ['a 1,240 px window with the sidebar folded', 894, 1240, 3, 290],
    ['a wide window', 1500, 1920, 5, 290.4],
    ['exactly three narrowest cards', 3 * 280 + 2 * GRID_GAP, 1400, 3, 280],
    ['a hair short of three', 3 * 280 + 2 * GRID_GAP - 1, 1400, 2, 360],
    ['a 1,180 px window', 696, 1180, 2, 340],
    ['a 960 px window', 476, 960, 1, 340],
    ['a 960 px window with the sidebar folded', 614, 960, 2, 301],
    ['a 720 px window: one column across', 400, 720, 1, 400],
  ])('in %s', (_label, width, windowWidth, columns, card) => {
    expect(gridLayout(width, windowWidth).columns).toBe(columns)
    expect(cardWidth(width, windowWidth)).toBeCloseTo(card, 1)
  })

  it.each([
    [1240, 280, 360],
    [1181, 280, 360],
    [1180, 270, 340],
    [721, 270, 340],
  ])('keeps every card between the narrowest and widest at a %i px window', (windowWidth, narrowest, widest) => {
    for (let width = narrowest; width <= 3000; width += 7) {
      const card = cardWidth(width, windowWidth)
      expect(card).toBeGreaterThanOrEqual(narrowest)
      expect(card).toBeLessThanOrEqual(widest)
    }
  })
})
