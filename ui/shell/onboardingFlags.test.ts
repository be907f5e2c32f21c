import { beforeEach, describe, expect, it } from 'vitest'
import { ONBOARDING_COMPLETED_KEY, ONBOARDING_REPLAY_KEY, decideGuide, onboardingFlags } from './onboardingFlags'

describe('the first-run decision', () => {
  beforeEach(() => localStorage.clear())

  it.each([
    // replay, completed, items, items load failed -> shown, completed afterwards
    ['first start, empty workspace', null, null, 0, false, true, false],
    ['first start, items present', null, null, 2, false, false, true],
    ['first start, items load failed', null, null, 0, true, false, false],
    ['completed before', null, 'true', 0, false, false, true],
    ['replay requested', 'true', 'true', 3, false, true, true],
    ['replay requested, items load failed', 'true', null, 0, true, true, false],
    ['flags not exactly "true"', 'TRUE', 'yes', 0, false, true, false],
  ])('%s', (_label, replay, completed, itemCount, itemsLoadFailed, shown, completedAfter) => {
    if (replay !== null) localStorage.setItem(ONBOARDING_REPLAY_KEY, replay)
    if (completed !== null) localStorage.setItem(ONBOARDING_COMPLETED_KEY, completed)
    expect(decideGuide({ itemCount, itemsLoadFailed })).toBe(shown)
    expect(onboardingFlags.isCompleted()).toBe(completedAfter)
  })

  it('completing removes a requested replay', () => {
    onboardingFlags.requestReplay()
    expect(onboardingFlags.replayRequested()).toBe(true)
    onboardingFlags.complete()
    expect(localStorage.getItem(ONBOARDING_COMPLETED_KEY)).toBe('true')
    expect(localStorage.getItem(ONBOARDING_REPLAY_KEY)).toBeNull()
  })
})
