import { invokeCommand } from './commands'
import { isDesktopShell } from './core'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    set_reminder_attention: null
  }
}

/**
 * Asks the core to bring the main window forward and keep it above (or to let it go again).
 * A browser preview has no window of ours to raise, so nothing is sent there. The caller
 * shows its prompt whatever the core answers, so the answer is neither awaited nor reported.
 */
export function setReminderAttention(active: boolean): void {
  if (!isDesktopShell()) {
    return
  }
  invokeCommand('set_reminder_attention', { active }).catch(() => {})
}
