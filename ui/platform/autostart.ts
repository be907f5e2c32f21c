import { call } from './commands'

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
