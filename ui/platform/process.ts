import { call } from './commands'

/** Restarts the program; the promise normally never settles because the page goes away. */
export function relaunch(): Promise<void> {
  return call('plugin:process|restart')
}
