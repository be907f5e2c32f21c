/**
 * Fires once after a stretch without activity. `touch` restarts the stretch;
 * `check` also catches a timer that ran late while the window was hidden: when
 * the limit has passed by the clock, it fires at once.
 */
export class InactivityTimer {
  private timer: ReturnType<typeof setTimeout> | undefined
  private last = 0

  constructor(
    private readonly limitMs: number,
    private readonly onIdle: () => void,
    private readonly now: () => number = () => Date.now(),
  ) {}

  get lastActivity(): number {
    return this.last
  }

  touch(): void {
    this.last = this.now()
    this.stop()
    this.timer = setTimeout(() => {
      this.timer = undefined
      this.onIdle()
    }, this.limitMs)
  }

  /** True when the limit had passed and the idle action ran. */
  check(): boolean {
    if (this.now() - this.last >= this.limitMs) {
      this.stop()
      this.onIdle()
      return true
    }
    this.touch()
    return false
  }

  stop(): void {
    if (this.timer !== undefined) {
      clearTimeout(this.timer)
      this.timer = undefined
    }
  }
}
