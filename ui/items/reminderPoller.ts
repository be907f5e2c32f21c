import { itemsRepository } from '../data/itemsRepository'
import type { DueReminder } from '../data/itemsRepository'
import { reportPageFailure } from '../common/pageFailures'
import { notify } from './notifications'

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

/**
 * One delivery pass: every due reminder in time order is notified, marked
 * fired and announced to the page. A pass that starts while one runs does
 * nothing; the next trigger picks up what it would have found. A failure ends
 * the pass and rejects; reminders not yet marked stay pending for the next.
 */
export async function checkDueReminders(): Promise<void> {
  if (passRunning) {
    return
  }
  passRunning = true
  try {
    const due = await itemsRepository.dueReminders(Date.now())
    for (const reminder of due) {
      // Whether the system showed it does not matter: the page's own prompt
      // is the delivery, so no permission or a silent notification server
      // must not hold the reminder back. notify gives up after its own
      // time-out.
      await notify(REMINDER_NOTIFICATION_TITLE, reminder.title).catch(() => false)
      await itemsRepository.markReminderFired(reminder.id, reminder.itemId)
      window.dispatchEvent(new CustomEvent(REMINDER_EVENT, { detail: reminder }))
    }
  } finally {
    passRunning = false
  }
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

  runPass()
  const interval = setInterval(runPass, REMINDER_POLL_MS)
  window.addEventListener('focus', runPass)
  window.addEventListener('pageshow', runPass)
  document.addEventListener('visibilitychange', runPass)

  const stop = () => {
    clearInterval(interval)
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
