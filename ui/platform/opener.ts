import { call } from './commands'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    'plugin:opener|open_url': void
  }
}

/** Opens an address with the system's default handler; the core only allows http(s), mailto and tel. */
export function openUrl(url: string): Promise<void> {
  return call('plugin:opener|open_url', { url })
}
