import { defineAsyncComponent } from 'vue'
import { provideLauncherAccounts } from '../launcher/launcherAccounts'
import { launcherVaultAccounts } from './launcherAccountFlow'
import { launcherAccountFlow } from './launcherAccountFlowInstance'

/** Gives the launcher page the vault's account parts; called once at start. */
export function registerLauncherAccounts(): void {
  // The dialogs come with the launcher page, not with the first paint.
  const dialogs = defineAsyncComponent(() => import('./LauncherAccountDialogs.vue'))
  provideLauncherAccounts(launcherVaultAccounts(launcherAccountFlow, dialogs))
}
