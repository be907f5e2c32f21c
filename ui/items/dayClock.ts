import { localDayRange } from './recurrence'

/**
 * Calls `onNewDay` whenever the local day may have changed: just after each
 * local midnight, and when the window is shown or takes the focus again (a
 * machine woken from sleep may have slept through the timer). Answers the
 * function that stops it.
 */
export function followLocalDay(onNewDay: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined

  function schedule() {
    // A little after midnight, so the new day has surely begun when the timer fires.
    const wait = localDayRange().end - Date.now() + 50
    timer = setTimeout(() => {
      onNewDay()
      schedule()
    }, wait)
  }

  const onVisible = () => {
    if (document.visibilityState !== 'hidden') onNewDay()
  }
  window.addEventListener('focus', onNewDay)
  window.addEventListener('pageshow', onNewDay)
  document.addEventListener('visibilitychange', onVisible)
  schedule()

  return () => {
    clearTimeout(timer)
    window.removeEventListener('focus', onNewDay)
    window.removeEventListener('pageshow', onNewDay)
    document.removeEventListener('visibilitychange', onVisible)
  }
}
