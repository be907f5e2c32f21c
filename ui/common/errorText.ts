/**
 * The text shown for a failure: the message of an error object, else the
 * operation's own fallback. Own commands reject with plain strings, so their
 * sentences only reach the user where a caller reads them on purpose.
 */
export function errorText(failure: unknown, fallback: string): string {
  return failure instanceof Error && failure.message !== '' ? failure.message : fallback
}
