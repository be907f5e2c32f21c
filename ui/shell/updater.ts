import { defineStore } from 'pinia'
import { computed, readonly, ref } from 'vue'
import { relaunch } from '../platform/process'
import {
  checkUpdate,
  downloadAndInstall as installUpdate,
  type PendingUpdate,
  type UpdateProgressEvent,
  type UpdateStartFailure,
  updatesAvailable,
} from '../platform/updater'

export type UpdatePhase = 'idle' | 'unsupported' | 'checking' | 'available' | 'downloading' | 'ready' | 'error'

export interface UpdateState {
  phase: UpdatePhase
  availableVersion: string
  notes: string
  error: string
  lastCheckedAt: number | null
  downloadedBytes: number
  totalBytes: number | null
  promptVisible: boolean
}

export const UPDATE_CHECK_TIMEOUT_MS = 10_000
export const PREVIEW_UPDATE_TEXT = '请在桌面应用中检查更新。'

export const UPDATE_NETWORK_TEXT = '暂时无法连接更新服务，请检查网络后重试；不影响继续使用。'
export const UPDATE_CONFIG_TEXT = '更新服务尚未配置完成，不影响继续使用。'
export const UPDATE_GENERIC_TEXT = '检查更新失败，请稍后重试；不影响继续使用。'

const NETWORK_PATTERN = /timed?\s*out|network|dns|connect|request|fetch/i
const CONFIG_PATTERN = /endpoint|configuration|url/i

/** One of three texts, each telling the user the program still works. */
export function friendlyUpdateError(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : ''
  if (NETWORK_PATTERN.test(text)) {
    return UPDATE_NETWORK_TEXT
  }
  if (CONFIG_PATTERN.test(text)) {
    return UPDATE_CONFIG_TEXT
  }
  return UPDATE_GENERIC_TEXT
}

export const MANAGED_COPY_TEXT = '这份栖羽台由安装它的一方（如系统的软件包管理）负责更新，无法在这里安装新版本。'

/** The card's sentence about an installed version that would not start and was put back. */
export function startFailureText(failure: UpdateStartFailure): string {
  let why: string
  if (failure.kind === 'exited') {
    why = failure.detail === 127 ? '程序无法运行' : `启动后随即退出，退出码 ${failure.detail}`
  } else if (failure.kind === 'signal') {
    why = `启动后异常终止，信号 ${failure.detail}`
  } else {
    why = `${failure.detail} 秒内没有响应`
  }
  return `新版本 ${failure.version} 未能启动（${why}），已恢复并继续使用当前版本。`
}

/** Whole percent, halves upward, never above 100; null without a known size. */
export function downloadProgress(downloadedBytes: number, totalBytes: number | null): number | null {
  if (typeof totalBytes !== 'number' || !(totalBytes > 0)) {
    return null
  }
  return Math.min(100, Math.round((downloadedBytes * 100) / totalBytes))
}

export const useUpdaterStore = defineStore('updater', () => {
  const phase = ref<UpdatePhase>('idle')
  const availableVersion = ref('')
  const notes = ref('')
  const error = ref('')
  const lastCheckedAt = ref<number | null>(null)
  const downloadedBytes = ref(0)
  const totalBytes = ref<number | null>(null)
  const promptVisible = ref(false)
  // Whether the offer can be installed here: a copy that cannot replace itself, or a version
  // that would not start before, is told on the card but never urged in the prompt.
  const installable = ref(true)
  const note = ref('')
  // The offer of the last check; kept out of the state because nothing shows it.
  let pending: PendingUpdate | null = null

  const progress = computed(() => downloadProgress(downloadedBytes.value, totalBytes.value))

  const statusText = computed(() => {
    switch (phase.value) {
      case 'checking':
        return '正在连接更新服务…'
      case 'available':
        return `发现新版本 ${availableVersion.value}`
      case 'downloading':
        return progress.value === null ? '正在下载' : `正在下载 ${progress.value}%`
      case 'ready':
        return `正在安装新版本 ${availableVersion.value}，完成后自动重启…`
      case 'error':
      case 'unsupported':
        return error.value
      default:
        if (lastCheckedAt.value !== null) {
          const time = new Date(lastCheckedAt.value).toLocaleTimeString('zh-CN', { hour: '2-digit', minute: '2-digit' })
          return `已是最新版 · ${time}`
        }
        return '启动后会静默检查一次，断网不会影响使用。'
    }
  })

  /** A download, or an installed update waiting for its restart, is under way. */
  const installing = computed(() => phase.value === 'downloading' || phase.value === 'ready')

  async function checkForUpdate(silent = false): Promise<boolean> {
    if (!updatesAvailable()) {
      phase.value = 'unsupported'
      if (!silent) {
        error.value = PREVIEW_UPDATE_TEXT
      }
      return false
    }
    // An installed update only waits for its restart: looking again could offer it twice.
    if (phase.value === 'checking' || installing.value) {
      return false
    }
    phase.value = 'checking'
    error.value = ''
    try {
      const offered = await checkUpdate({ timeout: UPDATE_CHECK_TIMEOUT_MS })
      lastCheckedAt.value = Date.now()
      if (offered) {
        pending = offered
        availableVersion.value = offered.version
        notes.value = typeof offered.body === 'string' ? offered.body : ''
        phase.value = 'available'
        installable.value = offered.installable !== false
        const failedBefore = offered.startFailure?.version === offered.version ? offered.startFailure : undefined
        note.value = !installable.value ? MANAGED_COPY_TEXT : failedBefore ? startFailureText(failedBefore) : ''
        promptVisible.value = installable.value && failedBefore === undefined
        return true
      }
      note.value = ''
      pending = null
      availableVersion.value = ''
      notes.value = ''
      phase.value = 'idle'
      return false
    } catch (failure) {
      if (silent) {
        phase.value = 'idle'
        error.value = ''
      } else {
        phase.value = 'error'
        error.value = friendlyUpdateError(failure)
      }
      return false
    }
  }

  function onProgress(message: UpdateProgressEvent): void {
    if (phase.value !== 'downloading') {
      return
    }
    if (message.event === 'Started') {
      const length = message.data?.contentLength
      totalBytes.value = typeof length === 'number' ? length : null
    } else if (message.event === 'Progress') {
      const chunk = message.data?.chunkLength
      if (typeof chunk === 'number' && chunk > 0) {
        downloadedBytes.value += chunk
      }
    } else if (message.event === 'Finished') {
      phase.value = 'ready'
    }
  }

  async function downloadAndInstall(): Promise<void> {
    // "ready" counts as busy too: the update is installed and the restart is on its way.
    if (pending === null || installing.value || !installable.value) {
      return
    }
    const update = pending
    phase.value = 'downloading'
    error.value = ''
    downloadedBytes.value = 0
    totalBytes.value = null
    try {
      await installUpdate(update, onProgress)
      phase.value = 'ready'
      await relaunch()
    } catch (failure) {
      phase.value = 'error'
      error.value = friendlyUpdateError(failure)
    }
  }

  function dismissPrompt(): void {
    promptVisible.value = false
  }

  function showPrompt(): void {
    if ((phase.value === 'available' || phase.value === 'error') && installable.value) {
      promptVisible.value = true
    }
  }

  return {
    phase: readonly(phase),
    availableVersion: readonly(availableVersion),
    notes: readonly(notes),
    error: readonly(error),
    lastCheckedAt: readonly(lastCheckedAt),
    downloadedBytes: readonly(downloadedBytes),
    totalBytes: readonly(totalBytes),
    promptVisible: readonly(promptVisible),
    installable: readonly(installable),
    note: readonly(note),
    progress,
    statusText,
    installing,
    checkForUpdate,
    downloadAndInstall,
    dismissPrompt,
    showPrompt,
  }
})
