import type { LaunchTarget } from '../data/launchTargetsRepository'
import { launchApplication, openSite, programsAvailable } from '../platform/launch'
import type { LauncherLists } from './launcherLists'
import { browserFor, launchFailureText } from './launcherViews'
import type { Once } from './oneAtATime'

/** A second launch of one entry within this time is the same double click. */
export const LAUNCH_REPEAT_MS = 800

/** Opening an entry: a site in its browser, a program started by the core. */
export function useLaunching(lists: Pick<LauncherLists, 'browserList'>, showToast: (text: string) => void, once: Once) {
  // A launch answers within milliseconds, well before a double click's second click lands, so
  // a repeat shortly after the first click is taken as the same click.
  const lastLaunchAt = new Map<string, number>()

  function launchTarget(target: LaunchTarget): Promise<void> {
    const now = Date.now()
    const last = lastLaunchAt.get(target.id)
    if (last !== undefined && now - last >= 0 && now - last < LAUNCH_REPEAT_MS) return Promise.resolve()
    lastLaunchAt.set(target.id, now)
    return once(`launch:${target.id}`, async () => {
      try {
        if (target.targetType === 'site') {
          await openSite(target.target, browserFor(target, lists.browserList.value)?.executablePath ?? null)
        } else {
          if (!programsAvailable()) {
            showToast('浏览器预览不能启动本机程序。')
            return
          }
          await launchApplication(target.target)
        }
        showToast(`已打开 ${target.name}`)
      } catch (failure) {
        showToast(launchFailureText(failure))
      }
    })
  }

  return { launchTarget }
}
