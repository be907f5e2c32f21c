import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { useToast } from './toast'

describe('showToast', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  // Each step: at this time (ms) show a text (or only look), then expect the line.
  it.each([
    ['a text disappears after its time', [[0, 'A', 'A'], [3_199, null, 'A'], [3_200, null, '']]],
    [
      'a newer text keeps its whole time',
      [[0, 'A', 'A'], [2_000, 'B', 'B'], [3_200, null, 'B'], [5_199, null, 'B'], [5_200, null, '']],
    ],
    [
      'the same words shown again are not cut short by the first timer',
      [[0, '明暗模式已保存', '明暗模式已保存'], [3_000, '明暗模式已保存', '明暗模式已保存'], [3_200, null, '明暗模式已保存'], [6_200, null, '']],
    ],
    ['a text shown after the line cleared starts afresh', [[0, 'A', 'A'], [3_200, null, ''], [4_000, 'B', 'B'], [7_199, null, 'B'], [7_200, null, '']]],
  ] as Array<[string, Array<[number, string | null, string]>]>)('%s', async (_label, steps) => {
    const { toastText, showToast } = useToast(3_200)
    let now = 0
    for (const [at, text, expected] of steps) {
      await vi.advanceTimersByTimeAsync(at - now)
      now = at
      if (text !== null) showToast(text)
      expect(toastText.value, `at ${at} ms`).toBe(expected)
    }
  })

  it('stops its timer when the page that owns it goes away', () => {
    const scope = effectScope()
    const toast = scope.run(() => useToast(3_600))!
    toast.showToast('已复制')
    scope.stop()
    expect(vi.getTimerCount()).toBe(0)
  })
})
