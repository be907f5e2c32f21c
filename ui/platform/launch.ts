import { invokeCommand } from './commands'
import { isDesktopShell } from './core'
import { openUrl } from './opener'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    launch_application: null
    launch_with_browser: null
  }
}

/** Starts the program at `executablePath` detached; rejects with the core's sentence. */
export function launchApplication(executablePath: string): Promise<null> {
  return invokeCommand('launch_application', { executablePath })
}

/** Starts the browser program with the address as its one argument; rejects with the core's sentence. */
export function launchWithBrowser(executablePath: string, url: string): Promise<null> {
  return invokeCommand('launch_with_browser', { executablePath, url })
}

/** Whether this page can start and pick local programs: not in browser preview mode. */
export function programsAvailable(): boolean {
  return isDesktopShell()
}

/**
 * Opens a site with the browser program given, or else the system's default browser; a
 * browser preview opens it in a new tab of its own.
 */
export async function openSite(url: string, browserPath: string | null): Promise<void> {
  if (!isDesktopShell()) {
    window.open(url, '_blank', 'noopener,noreferrer')
  } else if (browserPath !== null) {
    await launchWithBrowser(browserPath, url)
  } else {
    await openUrl(url)
  }
}
