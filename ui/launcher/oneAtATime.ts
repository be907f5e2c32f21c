/**
 * Runs each piece of work under its key at most once at a time: a second click while the
 * first one's work runs does nothing (one launch, one save).
 */
export function oneAtATime() {
  const busy = new Set<string>()
  return async function once(key: string, work: () => Promise<void>): Promise<void> {
    if (busy.has(key)) return
    busy.add(key)
    try {
      await work()
    } finally {
      busy.delete(key)
    }
  }
}

export type Once = ReturnType<typeof oneAtATime>
