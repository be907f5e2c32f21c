import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { afterFirstPaint, UNPAINTED_DELAY_MS } from './afterFirstPaint'

describe('afterFirstPaint', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] })
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  it('runs the work once, after the next frame and not within it', () => {
    const work = vi.fn()
    let inFrame = false
    requestAnimationFrame(() => (inFrame = true))
    afterFirstPaint(() => work(inFrame))
    // The frame's own callbacks run first; the work waits for the task after them.
    vi.advanceTimersToNextFrame()
    expect(inFrame).toBe(true)
    expect(work).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(work).toHaveBeenCalledExactlyOnceWith(true)
    // The fallback timer was cleared: nothing runs it again.
    vi.advanceTimersByTime(UNPAINTED_DELAY_MS * 2)
    expect(work).toHaveBeenCalledTimes(1)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('runs the work once in a page that draws no frame', () => {
    const work = vi.fn()
    vi.stubGlobal('requestAnimationFrame', vi.fn())
    afterFirstPaint(work)
    vi.advanceTimersByTime(UNPAINTED_DELAY_MS - 1)
    expect(work).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(work).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(UNPAINTED_DELAY_MS * 2)
    expect(work).toHaveBeenCalledTimes(1)
  })
})
