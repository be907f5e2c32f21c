import { invoke } from './core'

/** Joins path segments the way the operating system does. */
export function join(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths })
}
