/** Loads the page afresh, so every store and view reads the records again. */
export function reloadPage(): void {
  window.location.reload()
}

/** Wait before a reload that follows a toast, so the toast can be read. */
export const RELOAD_DELAY_MS = 700
