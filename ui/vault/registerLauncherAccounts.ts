import { defineAsyncComponent } from 'vue'
import { provideLauncherAccounts } from '../launcher/launcherAccounts'
import { launcherVaultAccounts, useLauncherAccountFlow } from './launcherAccountFlow'

/** Gives the launcher page the vault's account parts; called once at start, once Pinia is installed. */
export function registerLauncherAccounts(): void {
  // The dialogs come with the launcher page, not with the first paint.
  const dialogs = defineAsyncComponent(() => import('./LauncherAccountDialogs.vue'))
  provideLauncherAccounts(launcherVaultAccounts(useLauncherAccountFlow().flow, dialogs))
}
