import { call } from './commands'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    'plugin:autostart|is_enabled': boolean
    'plugin:autostart|enable': null
    'plugin:autostart|disable': null
  }
}

/** Whether the program is registered to start when the user logs on. */
export function isEnabled(): Promise<boolean> {
  return call('plugin:autostart|is_enabled')
}

/** Registers the start at log-on; the entry starts the program minimised to the tray. */
export async function enable(): Promise<void> {
  await call('plugin:autostart|enable')
}

export async function disable(): Promise<void> {
  await call('plugin:autostart|disable')
}
