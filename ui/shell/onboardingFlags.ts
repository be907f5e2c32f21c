export const ONBOARDING_COMPLETED_KEY = 'quillharbor.onboarding.completed.v1'
export const ONBOARDING_REPLAY_KEY = 'quillharbor.onboarding.replay.v1'

function isSet(key: string): boolean {
  try {
    return localStorage.getItem(key) === 'true'
  } catch {
    return false
  }
}

/** The first-run guide's two flags in the page's storage; a flag is set when it holds exactly "true". */
export const onboardingFlags = {
  isCompleted(): boolean {
    return isSet(ONBOARDING_COMPLETED_KEY)
  },

  replayRequested(): boolean {
    return isSet(ONBOARDING_REPLAY_KEY)
  },

  complete(): void {
    localStorage.setItem(ONBOARDING_COMPLETED_KEY, 'true')
    localStorage.removeItem(ONBOARDING_REPLAY_KEY)
  },

  requestReplay(): void {
    localStorage.setItem(ONBOARDING_REPLAY_KEY, 'true')
  },
}

/**
 * Whether the guide opens at this start. Only the items count: a workspace
 * with launcher entries or focus sessions but no item still gets the guide.
 * While the items could not be loaded nothing is decided, so the guide never
 * opens over a workspace that has data it could not show.
 */
export function decideGuide(state: { itemCount: number; itemsLoadFailed: boolean }): boolean {
  if (onboardingFlags.replayRequested()) {
    return true
  }
  if (onboardingFlags.isCompleted() || state.itemsLoadFailed) {
    return false
  }
  if (state.itemCount > 0) {
    onboardingFlags.complete()
    return false
  }
  return true
}
