import { call } from './commands'

/** Joins path segments the way the operating system does. */
export function join(...paths: string[]): Promise<string> {
  return call('plugin:path|join', { paths })
}
