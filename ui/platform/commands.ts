import type { ArgsParameter, CoreCommandName, OnlyCoreCommands, OwnCommandName } from './contract'
import { invoke, invokeRowsEncoded } from './core'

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

/**
 * The answer of each command the page calls; a command is callable once its
 * answer is declared. Each wrapper in this folder declares the answers of the
 * commands it calls beside them, by adding to this interface
 * (`declare module './commands' { interface CommandResults { ... } }`); only
 * the data folder's commands, whose caller lives outside this folder, are
 * answered here. Arguments come from the core's contract (`./contract`); a
 * missing or ill-typed key is refused by the core before the command runs.
 */
export interface CommandResults {
  get_data_directory: DataDirectoryStatus
  open_data_directory: null
  schedule_data_directory_change: string
}

// Every answer declared, here or in a wrapper, is for a command of the core; the type check
// names any that is not.
const answersAreOfCoreCommands: OnlyCoreCommands<CommandResults> = true
void answersAreOfCoreCommands

export type PageCommandName = keyof CommandResults & CoreCommandName

/** Calls a command of the table. Rejects with the core's plain Chinese sentence, not with an Error. */
export function call<K extends PageCommandName>(name: K, ...[args]: ArgsParameter<K>): Promise<CommandResults[K]> {
  return invoke<CommandResults[K]>(name, args ?? {})
}

/**
 * Calls a command whose answer is rows, for them as the core's tables (`{tables}`) where the
 * bridge gives that form; a bridge that does not answers its row objects.
 */
export function callForTables<K extends PageCommandName>(name: K, ...[args]: ArgsParameter<K>): Promise<unknown> {
  return invoke<unknown>(name, args ?? {}, 'tables')
}

/**
 * Calls a command whose answer is rows, for them as the core's JSON text, unread, where the
 * bridge gives that (see `invokeRowsEncoded`).
 */
export function callForRowBytes<K extends PageCommandName>(name: K, ...[args]: ArgsParameter<K>): Promise<unknown> {
  return invokeRowsEncoded(name, args ?? {})
}

/** Calls one of the core's own commands. */
export function invokeCommand<K extends PageCommandName & OwnCommandName>(
  name: K,
  ...args: ArgsParameter<K>
): Promise<CommandResults[K]> {
  return call(name, ...args)
}
