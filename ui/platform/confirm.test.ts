import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { askConfirmation } from './confirm'

describe('askConfirmation', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  it('waits for the desktop shell\'s asynchronous answer', async () => {
    const nativeConfirm = vi.fn(
      (_text: string) => new Promise<boolean>((resolve) => setTimeout(() => resolve(true), 2_000)),
    )
    vi.stubGlobal('confirm', nativeConfirm)

    let settled: boolean | undefined
    void askConfirmation('确定删除这条专注记录吗？').then((answer) => (settled = answer))
    await vi.advanceTimersByTimeAsync(1_999)
    expect(settled).toBeUndefined()
    await vi.advanceTimersByTimeAsync(1)
    expect(settled).toBe(true)
    expect(nativeConfirm).toHaveBeenCalledWith('确定删除这条专注记录吗？')
  })

  it.each([
    ['a promise of false', () => Promise.resolve(false), false],
    ['the browser\'s synchronous yes', () => true, true],
    ['the browser\'s synchronous no', () => false, false],
    // A promise object is truthy; treating it as yes would skip the question.
    ['a pending promise is not a yes', () => new Promise<boolean>(() => {}), undefined],
  ])('answers %s', async (_label, answer, expected) => {
    vi.stubGlobal('confirm', vi.fn(answer))
    let settled: boolean | undefined
    void askConfirmation('确定吗？').then((value) => (settled = value))
    await vi.advanceTimersByTimeAsync(10_000)
    expect(settled).toBe(expected)
  })
})
