import { invokeCommand } from './commands'
import { invokeEncoded, type EncodedString } from './core'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    read_backup_file: string
    write_backup_file: null
    write_restore_point: string
    remove_restore_point: null
  }
}

// The core's backup file commands. The core never looks inside the text; it
// checks the extension, the 50 MB limit and the restore-point folder. Every
// failure is the core's plain sentence.

/** The whole text of a ".qhbbackup" file the user picked. */
export function readBackupFile(path: string): Promise<string> {
  return invokeCommand('read_backup_file', { path })
}

/**
 * The same text, as its JSON text in UTF-8 where the bridge can hand it over so: the sealing
 * worker reads it, so the page's main thread never takes in megabytes of text.
 */
export function readBackupFileEncoded(path: string): Promise<string | EncodedString> {
  return invokeEncoded('read_backup_file', { path })
}

/** Replaces the file at `path` with a sealed backup, atomically and private to the user. */
export function writeBackupFile(path: string, content: string | EncodedString): Promise<null> {
  return invokeCommand('write_backup_file', { path, content })
}

/** Saves a sealed copy of the current data in the data folder; answers its full path. */
export function writeRestorePoint(content: string | EncodedString): Promise<string> {
  return invokeCommand('write_restore_point', { content })
}

/** Removes a restore point this page wrote (one in the data folder's restore-point folder only). */
export function removeRestorePoint(path: string): Promise<null> {
  return invokeCommand('remove_restore_point', { path })
}
