import { call } from './commands'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    'plugin:dialog|open': string | string[] | null
    'plugin:dialog|save': string | null
    'plugin:dialog|message': void
    'plugin:dialog|confirm': boolean
  }
}

export interface DialogFilter {
  name: string
  extensions: string[]
  /** Content types the filter also shows, for files without an extension such as programs. */
  mimeTypes?: string[]
}

export interface OpenDialogOptions {
  title?: string
  directory?: boolean
  multiple?: boolean
  defaultPath?: string
  filters?: DialogFilter[]
}

export interface SaveDialogOptions {
  title?: string
  defaultPath?: string
  filters?: DialogFilter[]
}

export type MessageKind = 'info' | 'warning' | 'error'

export interface MessageDialogOptions {
  title?: string
  kind?: MessageKind
}

export interface ConfirmDialogOptions {
  title?: string
}

/** The chosen path, the chosen paths when `multiple` is set, or null when cancelled. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return call('plugin:dialog|open', { options })
}

/** The chosen path, or null when cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return call('plugin:dialog|save', { options })
}

export function message(text: string, options: MessageDialogOptions = {}): Promise<void> {
  return call('plugin:dialog|message', { message: text, ...options })
}

/** Whether the user agreed. Page actions ask through askConfirmation instead (see confirm.ts). */
export function confirm(text: string, options: ConfirmDialogOptions = {}): Promise<boolean> {
  return call('plugin:dialog|confirm', { message: text, ...options })
}
