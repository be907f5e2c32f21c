import { invokeCommand, type DataDirectoryStatus } from '../platform/commands'
import { isDesktopShell } from '../platform/core'
import { open } from '../platform/dialog'
import { join } from '../platform/path'

export type { DataDirectoryStatus }

/** The sub-folder always appended to the folder the user picks, so the data never spills into it. */
export const DATA_FOLDER_NAME = '栖羽台数据'

export const CHOOSE_TARGET_TITLE = '选择“栖羽台数据”文件夹的上级目录'

function previewStatus(): DataDirectoryStatus {
  return {
    path: '浏览器预览模式',
    databaseUrl: 'sqlite:quillharbor.db',
    defaultPath: '',
    isCustom: false,
    totalBytes: 0,
  }
}

let desktopStatus: Promise<DataDirectoryStatus> | null = null

/**
 * Where the data is, read once per page life: the core only changes the data
 * folder across a restart, and the walk that measures it blocks the window.
 * The promise itself is kept, so a failed read stays failed until the page
 * reloads rather than being retried behind the callers' backs.
 */
export function getDataDirectoryStatus(): Promise<DataDirectoryStatus> {
  if (!isDesktopShell()) {
    return Promise.resolve(previewStatus())
  }
  desktopStatus ??= invokeCommand('get_data_directory')
  return desktopStatus
}

/** The data-folder commands. Every failure is the core's plain sentence. */
export const dataDirectoryClient = {
  status: getDataDirectoryStatus,

  openCurrent(): Promise<null> {
    return invokeCommand('open_data_directory')
  },

  /** The new data folder under the folder the user picks, or null when the picker was cancelled. */
  async chooseTarget(): Promise<string | null> {
    const chosen = await open({ directory: true, multiple: false, title: CHOOSE_TARGET_TITLE })
    if (typeof chosen !== 'string') {
      return null
    }
    return join(chosen, DATA_FOLDER_NAME)
  },

  /** Records the move for the next start; answers the path the core accepted. */
  schedule(path: string): Promise<string> {
    return invokeCommand('schedule_data_directory_change', { path })
  },
}
