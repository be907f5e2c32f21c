import { call } from './commands'

/** The program's version as the core was built (for example "0.1.3"). */
export function getVersion(): Promise<string> {
  return call('plugin:app|version')
}
