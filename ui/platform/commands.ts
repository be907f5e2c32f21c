import { invoke } from './core'

/** What `get_data_directory` answers. */
export interface DataDirectoryStatus {
  path: string
  databaseUrl: string
  defaultPath: string
  isCustom: boolean
  totalBytes: number
}

/**
 * The core's own commands: argument object and answer of each. Arguments are
 * camelCase and read by exact key; a missing or ill-typed key is refused
 * before the command runs, so the types here are the contract.
 */
export interface OwnCommands {
  read_backup_file: { args: { path: string }; result: string }
  write_backup_file: { args: { path: string; content: string }; result: null }
  write_restore_point: { args: { content: string }; result: string }
  get_data_directory: { args: Record<string, never>; result: DataDirectoryStatus }
  open_data_directory: { args: Record<string, never>; result: null }
  schedule_data_directory_change: { args: { path: string }; result: string }
  launch_application: { args: { executablePath: string }; result: null }
  launch_with_browser: { args: { executablePath: string; url: string }; result: null }
  /** `bytes` travels as a JSON array of integers 0..255. */
  save_report_export: { args: { path: string; bytes: number[] }; result: null }
  export_diagnostic_log: { args: { path: string; frontendErrors: string }; result: string }
  set_reminder_attention: { args: { active: boolean }; result: null }
}

export type OwnCommandName = keyof OwnCommands

type ArgsParameter<K extends OwnCommandName> =
  OwnCommands[K]['args'] extends Record<string, never> ? [args?: OwnCommands[K]['args']] : [args: OwnCommands[K]['args']]

/** Rejects with the core's plain Chinese sentence, not with an Error. */
export function invokeCommand<K extends OwnCommandName>(
  name: K,
  ...[args]: ArgsParameter<K>
): Promise<OwnCommands[K]['result']> {
  return invoke<OwnCommands[K]['result']>(name, args ?? {})
}
