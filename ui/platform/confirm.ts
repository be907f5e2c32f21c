/**
 * Asks the user before an action. Inside the desktop shell window.confirm is
 * replaced by a native dialog that answers with a Promise<boolean>; in the
 * browser preview it is the browser's own, synchronous one. Awaiting covers
 * both, and only a literal true counts as yes.
 */
export async function askConfirmation(text: string): Promise<boolean> {
  const answer: unknown = await (window.confirm as (message?: string) => boolean | Promise<boolean>)(text)
  return answer === true
}
