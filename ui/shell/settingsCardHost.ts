/**
 * What a card of the settings page needs from the page that hosts it: the
 * page's one status line and its one busy key.
 */
export interface SettingsCardHost {
  showToast(text: string): void
  /** Takes the page's busy key for `key`. */
  setBusy(key: string): void
  /** Gives the busy key back, unless another action has taken it meanwhile. */
  clearBusy(key: string): void
}
