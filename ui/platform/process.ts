import { invoke } from './core'

/** Restarts the program; the promise normally never settles because the page goes away. */
export function relaunch(): Promise<void> {
  return invoke<void>('plugin:process|restart')
}
