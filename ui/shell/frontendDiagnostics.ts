import { diagnosticLogAvailable, exportDiagnosticLog } from '../platform/diagnosticLog'
import { save } from '../platform/dialog'

/** One page error that reached the window. */
export interface FrontendError {
  /** ISO 8601 in UTC with milliseconds. */
  time: string
  type: 'error' | 'unhandledrejection'
  message: string
  /** "file:line:column" when the error names its script. */
  source?: string
}

export const FRONTEND_ERRORS_KEY = 'quillharbor.diagnostics.frontend.v1'
export const MAX_FRONTEND_ERRORS = 30
/** What the core accepts as the page's part of the diagnostic log, in UTF-8 bytes. */
export const MAX_EXPORTED_BYTES = 524_288
/**
 * One error keeps at most this many characters of its message (stack
 * included) and of its source; a page error that carries a whole document
 * must not crowd out the others or the core's log.
 */
export const MAX_MESSAGE_LENGTH = 4_000
export const MAX_SOURCE_LENGTH = 1_000
export const TRUNCATION_MARK = '…[已截断]'

export const PREVIEW_EXPORT_REFUSED = '请在桌面应用中导出诊断日志'
export const UNKNOWN_PAGE_ERROR = '未知页面错误'

function cut(text: string, limit: number): string {
  if (text.length <= limit) {
    return text
  }
  let end = limit
  // Never leave half of a surrogate pair behind.
  const last = text.charCodeAt(end - 1)
  if (last >= 0xd800 && last <= 0xdbff) {
    end -= 1
  }
  return text.slice(0, end) + TRUNCATION_MARK
}

function isFrontendError(value: unknown): value is FrontendError {
  if (typeof value !== 'object' || value === null) {
    return false
  }
  const entry = value as Record<string, unknown>
  return (
    typeof entry.time === 'string' &&
    (entry.type === 'error' || entry.type === 'unhandledrejection') &&
    typeof entry.message === 'string' &&
    (entry.source === undefined || typeof entry.source === 'string')
  )
}

/** The kept list, oldest first. Anything that is not such a list reads as empty. */
export function readFrontendErrors(): FrontendError[] {
  let stored: string | null
  try {
    stored = localStorage.getItem(FRONTEND_ERRORS_KEY)
  } catch {
    return []
  }
  if (stored === null) {
    return []
  }
  try {
    const parsed: unknown = JSON.parse(stored)
    return Array.isArray(parsed) ? parsed.filter(isFrontendError) : []
  } catch {
    return []
  }
}

// Fields in their fixed order, `source` only when there is one.
function normalized(entry: FrontendError): FrontendError {
  const kept: FrontendError = {
    time: entry.time,
    type: entry.type,
    message: cut(entry.message, MAX_MESSAGE_LENGTH),
  }
  if (entry.source !== undefined) {
    kept.source = cut(entry.source, MAX_SOURCE_LENGTH)
  }
  return kept
}

export function recordFrontendError(entry: FrontendError): void {
  const list = [...readFrontendErrors(), normalized(entry)].slice(-MAX_FRONTEND_ERRORS)
  try {
    localStorage.setItem(FRONTEND_ERRORS_KEY, JSON.stringify(list))
  } catch {
    // A full or refused storage must not turn one page error into another.
  }
}

function reasonText(reason: unknown): string {
  if (reason instanceof Error) {
    return `${reason.message}\n${reason.stack ?? ''}`
  }
  try {
    return String(reason)
  } catch {
    return Object.prototype.toString.call(reason)
  }
}

function onError(event: ErrorEvent): void {
  const entry: FrontendError = {
    time: new Date().toISOString(),
    type: 'error',
    message: event.message || UNKNOWN_PAGE_ERROR,
  }
  if (event.filename) {
    entry.source = `${event.filename}:${event.lineno}:${event.colno}`
  }
  recordFrontendError(entry)
}

function onUnhandledRejection(event: PromiseRejectionEvent): void {
  recordFrontendError({
    time: new Date().toISOString(),
    type: 'unhandledrejection',
    message: reasonText(event.reason),
  })
}

const encoder = new TextEncoder()

/**
 * The list as the core takes it: compact JSON, "[]" when empty. Entries
 * stored before messages were cut are cut here, and the oldest go first
 * when the whole would still pass the core's limit, so an export never
 * fails on the page's own part.
 */
export function exportedErrorsText(list: FrontendError[] = readFrontendErrors()): string {
  let kept = list.map(normalized)
  let text = JSON.stringify(kept)
  while (kept.length > 0 && encoder.encode(text).length > MAX_EXPORTED_BYTES) {
    kept = kept.slice(1)
    text = JSON.stringify(kept)
  }
  return text
}

/** "栖羽台-诊断日志-YYYY-MM-DD.txt" with the UTC date. */
export function defaultDiagnosticFileName(now: Date = new Date()): string {
  return `栖羽台-诊断日志-${now.toISOString().slice(0, 10)}.txt`
}

/** A typed name without any extension gets ".txt"; another extension is left for the core to refuse. */
export function withTextExtension(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1)
  const dot = name.lastIndexOf('.')
  return dot > 0 ? path : `${path}.txt`
}

let installed = false

/**
 * The page's capture of errors that reach the window, and the export of the
 * diagnostic log. Installed before anything else of the page so that errors
 * of the start-up itself are kept.
 */
export const frontendDiagnostics = {
  initialize(): void {
    if (installed) {
      return
    }
    installed = true
    window.addEventListener('error', onError)
    window.addEventListener('unhandledrejection', onUnhandledRejection)
  },

  /** The written file's path, or null when the user cancelled the dialog. */
  async export(): Promise<string | null> {
    if (!diagnosticLogAvailable()) {
      throw new Error(PREVIEW_EXPORT_REFUSED)
    }
    const chosen = await save({
      defaultPath: defaultDiagnosticFileName(),
      filters: [{ name: '文本日志', extensions: ['txt'] }],
    })
    if (chosen === null) {
      return null
    }
    return exportDiagnosticLog(withTextExtension(chosen), exportedErrorsText())
  },

  readFrontendErrors,
  recordFrontendError,
}

/** For tests: takes the listeners away so the next initialize installs them again. */
export function resetFrontendDiagnosticsForTests(): void {
  window.removeEventListener('error', onError)
  window.removeEventListener('unhandledrejection', onUnhandledRejection)
  installed = false
}
