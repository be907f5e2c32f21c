import { ref } from 'vue'

// The start-up steps of the shell whose features are not in the page yet. Each
// one does nothing (or answers at once) until its feature fills it in; App
// already calls them in their places.

/** The items load's failure text, shown instead of the view while not empty. */
export const itemsLoadError = ref('')

/** Loads the work items. A failure is kept in itemsLoadError, never thrown. */
export async function loadItems(): Promise<void> {
  itemsLoadError.value = ''
}

/** Reads the credential vault's state. */
export async function initializeVault(): Promise<void> {}

/** Locks the credential vault when the shell goes away. */
export async function lockVault(): Promise<void> {}

/** Any pointer or key use of the window keeps the unlocked vault from its idle lock. */
export function noteVaultActivity(): void {}

/** Whether the first-run guide opens at this start. */
export async function decideFirstRunGuide(): Promise<boolean> {
  return false
}

/** Shows the in-page prompt for a reminder that has just been delivered. */
export function onReminderEvent(_event: Event): void {}

/** Starts polling for due reminders; answers the function that stops it. */
export function startReminderPoller(): () => void {
  return () => {}
}

/** Looks for a new version without telling the user about failures. */
export async function checkForUpdateSilently(): Promise<void> {}

/** The update check waits this long after the loads so it never slows the start. */
export const UPDATE_CHECK_DELAY_MS = 6_000
