import { errorText } from '../common/errorText'
import { askConfirmation } from '../platform/confirm'
import { backupService } from './backupService'

export const BACKUP_EXPORT_BUSY_KEY = 'backup-export'
export const BACKUP_RESTORE_BUSY_KEY = 'backup-restore'
export type BackupBusyKey = typeof BACKUP_EXPORT_BUSY_KEY | typeof BACKUP_RESTORE_BUSY_KEY

/** Wait before the reload, so the toast can be read. */
export const RESTORE_RELOAD_DELAY_MS = 900

export const EXPORT_SAVED_TEXT = '业务数据备份已保存'
export const EXPORT_FAILED_TEXT = '备份失败，请稍后重试'
export const RESTORE_DONE_TEXT = '恢复完成，即将刷新应用'
export const RESTORE_FAILED_TEXT = '恢复失败，当前数据未改变'
export const RESTORE_QUESTION = '恢复会覆盖当前待办、日历、番茄记录、启动项和浏览器配置。账号密码不会被导入或删除。确定继续吗？'

/** What the backup card needs from the settings page that hosts it. */
export interface BackupCardHost {
  showToast(text: string): void
  /** Sets or clears the settings page's one busy key. */
  setBusy(key: BackupBusyKey | null): void
  /** Reloads the whole page, so every store reads the restored tables. */
  reload(): void
}

export async function exportBackup(host: BackupCardHost): Promise<void> {
  host.setBusy(BACKUP_EXPORT_BUSY_KEY)
  try {
    const path = await backupService.exportBusinessData()
    if (path !== null) {
      host.showToast(EXPORT_SAVED_TEXT)
    }
  } catch (failure) {
    host.showToast(errorText(failure, EXPORT_FAILED_TEXT))
  } finally {
    host.setBusy(null)
  }
}

export async function restoreBackup(host: BackupCardHost): Promise<void> {
  if (!(await askConfirmation(RESTORE_QUESTION))) {
    return
  }
  host.setBusy(BACKUP_RESTORE_BUSY_KEY)
  try {
    const result = await backupService.importBusinessData()
    if (result !== null) {
      host.showToast(RESTORE_DONE_TEXT)
      setTimeout(() => host.reload(), RESTORE_RELOAD_DELAY_MS)
    }
  } catch (failure) {
    host.showToast(errorText(failure, RESTORE_FAILED_TEXT))
  } finally {
    host.setBusy(null)
  }
}
