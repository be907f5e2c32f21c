import type { ArgsParameter, CoreCommandName, OnlyCoreCommands, OwnCommandName } from './contract'
import { invoke } from './core'
import type { PendingUpdate } from './updater'

/** What `get_data_directory` answers. */
export interface DataDirectoryStatus {
  path: string
  databaseUrl: string
  defaultPath: string
  isCustom: boolean
  totalBytes: number
  /** Why the move scheduled for this start did not happen (the old folder stays in use); null otherwise. */
  moveFailure?: string | null
}

/** What one statement of `plugin:sql|execute_batch` answers. */
export interface BatchAnswer {
  rowsAffected: number
  lastInsertId: number
}

/**
 * The answer of each command the page calls; a command is callable once its
 * answer is here. Arguments come from the core's contract (`./contract`); a
 * missing or ill-typed key is refused by the core before the command runs.
 */
export interface CommandResults {
  read_backup_file: string
  write_backup_file: null
  write_restore_point: string
  remove_restore_point: null
  get_data_directory: DataDirectoryStatus
  open_data_directory: null
  schedule_data_directory_change: string
  launch_application: null
  launch_with_browser: null
  save_report_export: null
  export_diagnostic_log: string
  set_reminder_attention: null
  'plugin:sql|load': string
  /** The pair (rows affected, last inserted row id). */
  'plugin:sql|execute': [rowsAffected: number, lastInsertId: number]
  /** One object per row, keyed by the column's alias or name. */
  'plugin:sql|select': Record<string, unknown>[]
  'plugin:sql|execute_batch': BatchAnswer[]
  /** The pair (rows affected over every row, last inserted row id). */
  'plugin:sql|execute_rows': [rowsAffected: number, lastInsertId: number]
  'plugin:sql|close': unknown
  'plugin:store|load': number
  /** The value and whether the key exists. */
  'plugin:store|get': [value: unknown, exists: boolean]
  'plugin:store|set': null
  'plugin:store|save': null
  'plugin:dialog|open': string | string[] | null
  'plugin:dialog|save': string | null
  'plugin:dialog|message': void
  'plugin:dialog|confirm': boolean
  'plugin:path|join': string
  'plugin:process|restart': void
  /** Null when no newer version is offered. */
  'plugin:updater|check': PendingUpdate | null
  'plugin:updater|download_and_install': null
  'plugin:opener|open_url': void
  'plugin:notification|is_permission_granted': boolean
  /** Sent by the injected Notification script. */
  'plugin:notification|request_permission': string
  'plugin:notification|notify': null
  'plugin:autostart|is_enabled': boolean
  'plugin:autostart|enable': null
  'plugin:autostart|disable': null
  'plugin:app|version': string
  'plugin:clipboard|write_text': null
  /** The clipboard's text, or null when it holds none. */
  'plugin:clipboard|read_text': string | null
  'plugin:clipboard|clear': null
  'plugin:vault|initialize': null
  'plugin:vault|load_client': null
  'plugin:vault|create_client': null
  /** The record's bytes, or null when there is none. */
  'plugin:vault|get_store_record': number[] | null
  'plugin:vault|save_store_record': null
  'plugin:vault|remove_store_record': unknown
  'plugin:vault|save': null
  'plugin:vault|destroy': null
}

// Every answer above is for a command of the core; the type check names any that is not.
const answersAreOfCoreCommands: OnlyCoreCommands<CommandResults> = true
void answersAreOfCoreCommands

export type PageCommandName = keyof CommandResults & CoreCommandName

/** Calls a command of the table. Rejects with the core's plain Chinese sentence, not with an Error. */
export function call<K extends PageCommandName>(name: K, ...[args]: ArgsParameter<K>): Promise<CommandResults[K]> {
  return invoke<CommandResults[K]>(name, args ?? {})
}

/** Calls one of the core's own commands. */
export function invokeCommand<K extends PageCommandName & OwnCommandName>(
  name: K,
  ...args: ArgsParameter<K>
): Promise<CommandResults[K]> {
  return call(name, ...args)
}
