import { invoke } from './core'

/** Opens an address with the system's default handler; the core only allows http(s), mailto and tel. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url })
}
