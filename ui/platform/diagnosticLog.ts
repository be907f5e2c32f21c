import { invokeCommand } from './commands'
import { isDesktopShell } from './core'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    export_diagnostic_log: string
  }
}

/** Whether the core can write the diagnostic log: a browser preview has no core. */
export function diagnosticLogAvailable(): boolean {
  return isDesktopShell()
}

/** Writes the core's log with the page's errors appended to `path`; answers the path written. */
export function exportDiagnosticLog(path: string, frontendErrors: string): Promise<string> {
  return invokeCommand('export_diagnostic_log', { path, frontendErrors })
}
