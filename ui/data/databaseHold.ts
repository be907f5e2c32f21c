/**
 * One page-wide hold on the database. While a piece of work holds it (a
 * restore from its restore point to COMMIT or ROLLBACK, an export while it
 * reads), statements of every other handle wait, so the reminder poller, the
 * focus timer and the editors never write into a restore's transaction and
 * an export never reads half a change. The page has one database, so one
 * hold serves it.
 */
export class DatabaseHold {
  private current: Promise<void> | null = null

  /**
   * Undefined when nothing holds the database: the caller then sends its
   * statement in the same turn, so no hold can begin between the check and
   * the send. Otherwise a promise that settles once no hold is left.
   */
  whenFree(): Promise<void> | undefined {
    if (this.current === null) {
      return undefined
    }
    return this.waitFree()
  }

  private async waitFree(): Promise<void> {
    while (this.current !== null) {
      await this.current
    }
  }

  /** Runs `work` once every earlier hold has ended; the hold ends with it, however it ends. */
  async run<T>(work: () => Promise<T>): Promise<T> {
    while (this.current !== null) {
      await this.current
    }
    let release!: () => void
    this.current = new Promise<void>((resolve) => {
      release = resolve
    })
    try {
      return await work()
    } finally {
      this.current = null
      release()
    }
  }
}

export const databaseHold = new DatabaseHold()
