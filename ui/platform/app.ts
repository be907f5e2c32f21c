import { call } from './commands'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    'plugin:app|version': string
  }
}

/** The program's version as the core was built (for example "0.1.3"). */
export function getVersion(): Promise<string> {
  return call('plugin:app|version')
}
