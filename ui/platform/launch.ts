import { invokeCommand } from './commands'

/** Starts the program at `executablePath` detached; rejects with the core's sentence. */
export function launchApplication(executablePath: string): Promise<null> {
  return invokeCommand('launch_application', { executablePath })
}

/** Starts the browser program with the address as its one argument; rejects with the core's sentence. */
export function launchWithBrowser(executablePath: string, url: string): Promise<null> {
  return invokeCommand('launch_with_browser', { executablePath, url })
}
