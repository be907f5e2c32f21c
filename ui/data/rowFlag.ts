/** A boolean column as read back: any non-zero integer is true. */
export function flag(value: unknown): boolean {
  return value !== 0 && value !== null && value !== undefined && value !== false
}
