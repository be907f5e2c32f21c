import { invoke } from './core'

/** Whether the program is registered to start when the user logs on. */
export function isEnabled(): Promise<boolean> {
  return invoke<boolean>('plugin:autostart|is_enabled')
}

/** Registers the start at log-on; the entry starts the program minimised to the tray. */
export async function enable(): Promise<void> {
  await invoke<null>('plugin:autostart|enable')
}

export async function disable(): Promise<void> {
  await invoke<null>('plugin:autostart|disable')
}
