import { call } from './commands'
import { Channel, isDesktopShell } from './core'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    /** Null when no newer version is offered. */
    'plugin:updater|check': PendingUpdate | null
    'plugin:updater|download_and_install': null
  }
}

/** Why the version offered again did not start when it was installed before. */
export interface UpdateStartFailure {
  version: string
  /** Ended by itself with `detail` as its status, killed by signal `detail`, or silent for `detail` seconds. */
  kind: 'exited' | 'signal' | 'silent'
  detail: number
}

/** An update offered by the updater service's check. */
export interface PendingUpdate {
  version: string
  body?: string
  date?: string
  currentVersion: string
  rawJson: unknown
  /** The core's handle of this offer, named by the download. */
  rid: number
  /** False for a copy that cannot replace itself (a build tree, a folder this user cannot write). */
  installable?: boolean
  startFailure?: UpdateStartFailure
}

export type UpdateProgressEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown }

/** Null when no newer version is offered. `timeout` is in milliseconds. */
export function checkUpdate(options: { timeout: number }): Promise<PendingUpdate | null> {
  return call('plugin:updater|check', { timeout: options.timeout })
}

/**
 * Downloads, verifies and installs the update; resolves once the new version is
 * in place (the program keeps running until it is restarted).
 */
export async function downloadAndInstall(
  update: PendingUpdate,
  onEvent: (event: UpdateProgressEvent) => void,
): Promise<void> {
  const channel = new Channel<UpdateProgressEvent>(onEvent)
  try {
    await call('plugin:updater|download_and_install', { rid: update.rid, channel })
  } finally {
    channel.close()
  }
}

/** Whether this page can look for and install updates: a browser preview has no program to update. */
export function updatesAvailable(): boolean {
  return isDesktopShell()
}
