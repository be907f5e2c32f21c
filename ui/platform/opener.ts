import { call } from './commands'

/** Opens an address with the system's default handler; the core only allows http(s), mailto and tel. */
export function openUrl(url: string): Promise<void> {
  return call('plugin:opener|open_url', { url })
}
