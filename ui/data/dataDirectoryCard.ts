import { askConfirmation } from '../platform/confirm'
import { relaunch } from '../platform/process'
import { dataDirectoryClient, type DataDirectoryStatus } from './dataDirectory'
import { formatBytes } from './formatBytes'

/** The settings page's busy key while a move is being prepared. */
export const DATA_MOVE_BUSY_KEY = 'data-move'

/** Wait before restarting, so the toast can be read. */
export const RELAUNCH_DELAY_MS = 500

export const OPEN_FAILED_TEXT = '无法打开数据目录'
export const MOVE_FAILED_TEXT = '无法更改数据位置'
export const MOVE_SCHEDULED_TEXT = '迁移已安排，正在重启应用'

/** What the data card needs from the settings page that hosts it. */
export interface DataCardHost {
  showToast(text: string): void
  /** Sets or clears the settings page's one busy key. */
  setBusy(key: typeof DATA_MOVE_BUSY_KEY | null): void
  /** Closes the credential vault, whose files move with the data. */
  lockVault(): Promise<void> | void
}

/** The line under the path once the size is known. */
export function usageText(totalBytes: number): string {
  return `当前占用约 ${formatBytes(totalBytes)}。默认数据目录仍会保留少量界面设置和位置指针。`
}

export function moveConfirmationText(target: string): string {
  return `栖羽台将把数据库和账号保险库迁移到：\n\n${target}\n\n应用会立即重启。迁移完成前请不要关闭电脑或移除目标磁盘。`
}

/** The card's status, or null when it could not be read (the card then keeps its buttons disabled). */
export async function loadDataDirectory(): Promise<DataDirectoryStatus | null> {
  try {
    return await dataDirectoryClient.status()
  } catch {
    return null
  }
}

export async function openDataDirectory(host: Pick<DataCardHost, 'showToast'>): Promise<void> {
  try {
    await dataDirectoryClient.openCurrent()
  } catch (failure) {
    host.showToast(failure instanceof Error ? failure.message : OPEN_FAILED_TEXT)
  }
}

/**
 * Asks, locks the vault, records the move and restarts; the next start moves
 * the files. Without a target the user picks one; a cancelled picker or a
 * declined question ends here with nothing changed. A failing picker is not
 * the card's to report and rejects to the caller.
 */
export async function moveDataDirectory(host: DataCardHost, target?: string): Promise<void> {
  const destination = target ?? (await dataDirectoryClient.chooseTarget())
  if (destination === null) {
    return
  }
  if (!(await askConfirmation(moveConfirmationText(destination)))) {
    return
  }

  host.setBusy(DATA_MOVE_BUSY_KEY)
  try {
    await host.lockVault()
    await dataDirectoryClient.schedule(destination)
  } catch (failure) {
    host.showToast(failure instanceof Error ? failure.message : MOVE_FAILED_TEXT)
    host.setBusy(null)
    return
  }

  // The busy key stays set: the page is about to go away, and the scheduled
  // move must not be followed by another action in this run. A failed restart
  // is left to reach the page's error capture.
  host.showToast(MOVE_SCHEDULED_TEXT)
  setTimeout(() => {
    void relaunch()
  }, RELAUNCH_DELAY_MS)
}
