import { isDesktopShell } from './core'
import { isPermissionGranted } from './notification'

// System notifications over the page's `Notification` object: the desktop shell puts its own
// in place (its permission known to the core's service, the outcome told by event), a browser
// preview has the browser's.

/** How long a notification may take before it counts as not shown. */
export const NOTIFY_TIMEOUT_MS = 10_000

function notificationApi(): typeof Notification | undefined {
  return typeof window !== 'undefined' && typeof window.Notification === 'function' ? window.Notification : undefined
}

async function askPermission(api: typeof Notification): Promise<boolean> {
  return (await api.requestPermission()) === 'granted'
}

async function checkPermission(): Promise<boolean> {
  const api = notificationApi()
  if (api === undefined) {
    return false
  }
  if (isDesktopShell()) {
    // The page's own state starts at "default" in every launch; the service knows the real answer.
    const granted = api.permission === 'default' ? await isPermissionGranted() : api.permission === 'granted'
    return granted || askPermission(api)
  }
  return api.permission === 'granted' || askPermission(api)
}

/**
 * Settles with `fallback` when `work` fails or does not answer in time. Its
 * callers run on timers and in reminder passes that must go on whatever the
 * notification service does.
 */
function bounded(work: () => Promise<boolean>, fallback: boolean): Promise<boolean> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(fallback), NOTIFY_TIMEOUT_MS)
    work().then(
      (answer) => {
        clearTimeout(timer)
        resolve(answer)
      },
      () => {
        clearTimeout(timer)
        resolve(fallback)
      },
    )
  })
}

/** Whether notifications may be shown, asking the user when that is still open. Never rejects. */
export function ensureNotificationPermission(): Promise<boolean> {
  return bounded(checkPermission, false)
}

/**
 * Shows a system notification; answers whether it was shown, and false when
 * that cannot be told within NOTIFY_TIMEOUT_MS. Never rejects.
 */
export function notify(title: string, body: string): Promise<boolean> {
  return bounded(async () => {
    if (!(await checkPermission())) {
      return false
    }
    const api = notificationApi()
    if (api === undefined) {
      return false
    }
    const notification = new api(title, { body })
    if (!isDesktopShell()) {
      return true
    }
    // The shell hands the notification to the system's notification server
    // and tells the outcome by event, after the constructor has returned.
    return new Promise<boolean>((resolve) => {
      notification.addEventListener('show', () => resolve(true), { once: true })
      notification.addEventListener('error', () => resolve(false), { once: true })
    })
  }, false)
}
