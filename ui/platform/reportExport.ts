import { invokeCommand } from './commands'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    save_report_export: null
  }
}

/** Writes an exported report through the core; rejects with the core's plain sentence. */
export function saveReportExport(path: string, bytes: Uint8Array): Promise<null> {
  return invokeCommand('save_report_export', { path, bytes })
}
