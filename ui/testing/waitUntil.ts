import { vi } from 'vitest'

/** The bound of a condition wait: it only ends a test that hangs, never one that is slow. */
export const CONDITION_LIMIT_MS = 60_000

/**
 * Waits until `check` returns without throwing, however long a loaded machine takes; its
 * last failure is the test's failure when the bound passes.
 */
export function waitUntil<T>(check: () => T | Promise<T>): Promise<T> {
  return vi.waitFor(check, { timeout: CONDITION_LIMIT_MS, interval: 10 })
}
