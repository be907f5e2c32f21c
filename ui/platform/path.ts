import { call } from './commands'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    'plugin:path|join': string
  }
}

/** Joins path segments the way the operating system does. */
export function join(...paths: string[]): Promise<string> {
  return call('plugin:path|join', { paths })
}
