import { itemsRepository } from '../data/itemsRepository'
import type { DueReminder } from '../data/itemsRepository'
import { reportPageFailure } from '../common/pageFailures'
import { notify } from '../platform/systemNotifications'

export const REMINDER_EVENT = 'quillharbor:reminder'
export const REMINDER_POLL_MS = 15_000
export const REMINDER_NOTIFICATION_TITLE = '栖羽台提醒'

declare global {
  interface WindowEventMap {
    'quillharbor:reminder': CustomEvent<DueReminder>
  }
}

let passRunning = false
let stopCurrent: (() => void) | null = null
// Set while the page goes away (a reload, a restart). A reminder marked
// delivered by a dying page would never be prompted: the new page finds it
// fired. So no pass starts then, and a running one marks nothing more.
let unloading = false

/**
 * One delivery pass: every due reminder in time order is notified, marked
 * fired and announced to the page. A pass that starts while one runs does
 * nothing; the next trigger picks up what it would have found. A failure ends
 * the pass and rejects; reminders not yet marked stay pending for the next.
 */
export async function checkDueReminders(): Promise<void> {
  if (passRunning || unloading) {
    return
  }
  passRunning = true
  try {
    const due = await itemsRepository.dueReminders(Date.now())
    for (const reminder of due) {
      if (unloading) {
        return
      }
      // Whether the system showed it does not matter: the page's own prompt
      // is the delivery, so neither a missing permission nor a notification
      // server that is slow to answer may hold the mark and the prompt back.
      // notify never rejects and gives up after its own time-out.
      void notify(REMINDER_NOTIFICATION_TITLE, reminder.title).catch(() => false)
      await itemsRepository.markReminderFired(reminder.id, reminder.itemId)
      window.dispatchEvent(new CustomEvent(REMINDER_EVENT, { detail: reminder }))
    }
  } finally {
    passRunning = false
  }
}

function onLeaving(): void {
  unloading = true
}

function onShown(): void {
  unloading = false
}

function runPass(): void {
  checkDueReminders().catch((failure: unknown) => {
    reportPageFailure('无法投递提醒', failure)
  })
}

/**
 * Polls now, every 15 s, and whenever the window comes back into view (focus,
 * page show, visibility change). Answers the function that stops it.
 */
export function startReminderScheduler(): () => void {
  stopCurrent?.()
  unloading = false

  runPass()
  const interval = setInterval(runPass, REMINDER_POLL_MS)
  window.addEventListener('beforeunload', onLeaving)
  window.addEventListener('pagehide', onLeaving)
  // Registered before the pass on page show: a page shown again from the cache lives on.
  window.addEventListener('pageshow', onShown)
  window.addEventListener('focus', runPass)
  window.addEventListener('pageshow', runPass)
  document.addEventListener('visibilitychange', runPass)

  const stop = () => {
    clearInterval(interval)
    window.removeEventListener('beforeunload', onLeaving)
    window.removeEventListener('pagehide', onLeaving)
    window.removeEventListener('pageshow', onShown)
    window.removeEventListener('focus', runPass)
    window.removeEventListener('pageshow', runPass)
    document.removeEventListener('visibilitychange', runPass)
    if (stopCurrent === stop) {
      stopCurrent = null
    }
  }
  stopCurrent = stop
  return stop
}
