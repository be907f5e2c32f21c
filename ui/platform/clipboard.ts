import { call } from './commands'

/** Puts text on the desktop clipboard, offered as a secret that clipboard managers do not keep. */
export function writeText(text: string, label?: string): Promise<null> {
  return call('plugin:clipboard|write_text', label === undefined ? { text } : { label, text })
}

/** The clipboard's text, or null when it holds none. */
export function readText(): Promise<string | null> {
  return call('plugin:clipboard|read_text')
}

export function clear(): Promise<null> {
  return call('plugin:clipboard|clear')
}
