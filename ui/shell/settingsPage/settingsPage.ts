import { inject, provide, type InjectionKey, type Ref } from 'vue'
import type { DataDirectoryStatus } from '../../data/dataDirectory'

/**
 * What the settings page shares with its sections and cards: its one status
 * line, its one busy key, and what the page loads once for several sections.
 * A new card (the vault's, the backup's, the update's, the feedback's) takes
 * it with `useSettingsPage()` and runs its actions through `runBusy`, so it
 * uses the page's toast and busy key like every other card:
 *
 *   const page = useSettingsPage()
 *   const exportBackup = () =>
 *     page.runBusy('backup-export', (failure) => errorText(failure, '无法导出备份'), async () => { … })
 */
export interface SettingsPage {
  /** The running action's key; empty while idle. */
  readonly busyKey: Ref<string>
  showToast(text: string): void
  /**
   * Holds the busy key while the action runs and gives it back afterwards,
   * unless another action took it over meanwhile; a failure is told in the
   * status line with the text that `failureText` makes of it.
   */
  runBusy(key: string, failureText: (failure: unknown) => string, action: () => Promise<void>): Promise<void>
  /** The version shown in the about section. */
  readonly appVersion: Ref<string>
  /** The data-directory status; null until it is read. */
  readonly dataStatus: Ref<DataDirectoryStatus | null>
}

const key: InjectionKey<SettingsPage> = Symbol('settings page')

export function provideSettingsPage(page: SettingsPage): void {
  provide(key, page)
}

export function useSettingsPage(): SettingsPage {
  const page = inject(key)
  if (page === undefined) {
    throw new Error('a settings section is shown outside the settings page')
  }
  return page
}
