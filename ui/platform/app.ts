import { invoke } from './core'

/** The program's version as the core was built (for example "0.1.3"). */
export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version')
}
