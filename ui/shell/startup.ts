import { ref, watch } from 'vue'
import { followLocalDay } from '../items/dayClock'
import { useItemsStore } from '../items/itemsStore'
import { startReminderScheduler } from '../items/reminderPoller'
import { useReminderQueue } from '../items/reminderQueue'
import { useCredentialVault } from '../vault/credentialVault'
import { useLauncherAccountFlow } from '../vault/launcherAccountFlow'
import { useUpdaterStore } from './updater'
import { decideGuide } from './onboardingFlags'

// The shell's steps at start and when it goes away (the items' load, the vault,
// the first-run guide, reminders, the day clock, the update check), one function
// each, which App calls in their places. The page's stores are set up, unloaded and
// disposed from here only: at start, before the data folder moves, and when the shell
// goes away. What each step does lives in its room.

/** The items load's failure text, shown instead of the view while not empty. */
export const itemsLoadError = ref('')

// The banner follows the store's load error also when something else than
// the shell loads the items again (the sample workspace does).
let followedStore: ReturnType<typeof useItemsStore> | null = null

function followItemsError(store: ReturnType<typeof useItemsStore>): void {
  if (followedStore === store) {
    return
  }
  followedStore = store
  watch(
    () => store.error,
    (text) => {
      if (followedStore === store) {
        itemsLoadError.value = text
      }
    },
    { flush: 'sync' },
  )
}

// The items' load begun before the page mounted, which the shell's start takes over.
let earlyItemsLoad: Promise<void> | null = null

/**
 * Begins the items' load at once, before the page mounts: its select then runs while the
 * page draws its frame, instead of after. Needs the page's Pinia to be installed.
 */
export function startItemsLoad(): void {
  earlyItemsLoad ??= loadItemsNow()
}

/**
 * Loads the work items; the first call takes over a load startItemsLoad began. A failure is
 * kept in itemsLoadError, never thrown.
 */
export function loadItems(): Promise<void> {
  const early = earlyItemsLoad
  earlyItemsLoad = null
  return early ?? loadItemsNow()
}

async function loadItemsNow(): Promise<void> {
  const store = useItemsStore()
  followItemsError(store)
  itemsLoadError.value = ''
  await store.initialize()
  itemsLoadError.value = store.error
}

/** Reads the credential vault's state. */
export function initializeVault(): Promise<void> {
  return useCredentialVault().hydrate()
}

/**
 * Closes the credential vault before the data folder is moved, since its files move too
 * and the open snapshot would otherwise be written into the old folder.
 */
export function unloadVaultForMove(): Promise<void> {
  return useCredentialVault().lock()
}

/** Takes the vault's state down when the shell goes away: its dialogs emptied, the snapshot closed. */
export function lockVault(): Promise<void> {
  useLauncherAccountFlow().dispose()
  return useCredentialVault().dispose()
}

/** Any pointer or key use of the window keeps the unlocked vault from its idle lock. */
export function noteVaultActivity(): void {
  useCredentialVault().activity()
}

/** Whether the first-run guide opens at this start (after the items load). */
export async function decideFirstRunGuide(): Promise<boolean> {
  const store = useItemsStore()
  return decideGuide({ itemCount: store.records.length, itemsLoadFailed: store.error !== '' })
}

/** Loads the sample workspace from the guide and shows its items; rejects with the load's failure. */
export async function loadSampleWorkspace(): Promise<void> {
  // Only the guide loads it, so it does not come with the first paint.
  const { sampleDataService } = await import('./sampleData')
  await sampleDataService.enable()
  await useItemsStore().initialize()
}

/** The reminder shown in the prompt and those waiting behind it. */
export function reminderQueue() {
  return useReminderQueue().queue
}

/** Shows the in-page prompt for a reminder that has just been delivered. */
export function onReminderEvent(event: Event): void {
  reminderQueue().onReminderEvent(event)
}

/** Keeps the items' today and upcoming lists on the current local day; answers the function that stops it. */
export function startDayClock(): () => void {
  const store = useItemsStore()
  return followLocalDay(() => store.followDay())
}

/** Starts polling for due reminders; answers the function that stops it. */
export function startReminderPoller(): () => void {
  return startReminderScheduler()
}

/**
 * Lets the main window go: a page loaded again while a prompt was shown must not leave it
 * kept above other windows.
 */
export function releaseReminderAttention(): void {
  useReminderQueue().hydrate()
}

/** Drops the reminders still shown or waiting when the shell is taken down, and lets the window go. */
export function disposeReminders(): void {
  useReminderQueue().dispose()
}

/** Looks for a new version without telling the user about failures. */
export async function checkForUpdateSilently(): Promise<void> {
  await useUpdaterStore().checkForUpdate(true)
}

/** The update check waits this long after the loads so it never slows the start. */
export const UPDATE_CHECK_DELAY_MS = 6_000
