/**
 * A failure the page dealt with but must not lose (a start-up load, an action
 * in the background). It goes to the developer console until page errors are
 * captured and kept.
 */
export function reportPageFailure(context: string, failure: unknown): void {
  console.error(`[栖羽台] ${context}`, failure)
}
