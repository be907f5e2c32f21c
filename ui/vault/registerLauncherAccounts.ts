import { provideLauncherAccounts } from '../launcher/launcherAccounts'
import LauncherAccountDialogs from './LauncherAccountDialogs.vue'
import { launcherVaultAccounts } from './launcherAccountFlow'
import { launcherAccountFlow } from './launcherAccountFlowInstance'

/** Gives the launcher page the vault's account parts; called once at start. */
export function registerLauncherAccounts(): void {
  provideLauncherAccounts(launcherVaultAccounts(launcherAccountFlow, LauncherAccountDialogs))
}
