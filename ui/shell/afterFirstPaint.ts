// Start-up work that the first screen does not show waits until that screen is drawn. The
// engine draws a frame after its animation-frame callbacks, so a timer set from the next one
// runs once the frame is on screen. A window that starts hidden draws no frame, so a timer of
// its own runs the work then; whichever comes first runs it, once.

/** How long a page that draws no frame waits before it does the work anyway. */
export const UNPAINTED_DELAY_MS = 200

export function afterFirstPaint(work: () => void): void {
  let done = false
  const run = () => {
    if (done) return
    done = true
    clearTimeout(fallback)
    work()
  }
  const fallback = setTimeout(run, UNPAINTED_DELAY_MS)
  if (typeof requestAnimationFrame === 'function') {
    requestAnimationFrame(() => setTimeout(run, 0))
  }
}
