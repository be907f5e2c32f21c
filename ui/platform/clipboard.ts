import { call } from './commands'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    'plugin:clipboard|write_text': null
    /** The clipboard's text, or null when it holds none. */
    'plugin:clipboard|read_text': string | null
    'plugin:clipboard|clear': null
  }
}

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
