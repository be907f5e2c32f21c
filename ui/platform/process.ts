import { call } from './commands'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    'plugin:process|restart': void
  }
}

/** Restarts the program; the promise normally never settles because the page goes away. */
export function relaunch(): Promise<void> {
  return call('plugin:process|restart')
}
