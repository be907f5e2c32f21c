import type { Component, Ref } from 'vue'
import type { CredentialProfile } from '../data/credentialProfilesRepository'
import type { LaunchTarget } from '../data/launchTargetsRepository'

/** The vault's state as the launcher needs it; the vault's own status type fits here. */
export type LauncherVaultState = 'unavailable' | 'uninitialized' | 'locked' | 'unlocked' | (string & {})

/** What the account parts read and change of the launcher page. */
export interface LauncherAccountContext {
  targetList: Ref<LaunchTarget[]>
  credentialProfilesByTarget: Ref<Record<string, CredentialProfile[]>>
  saving: Ref<boolean>
  vaultStatus: Ref<LauncherVaultState>
  showToast(text: string): void
}

/**
 * Where the vault's account parts plug into the launcher page: the account
 * manager, quick copy, the vault dialog for a deletion that waits on it, and
 * the removal of an account's vault record.
 */
export interface LauncherAccounts {
  /** Reports the current state at once and every later change; answers the unsubscribe. */
  subscribeVaultStatus(onStatus: (status: LauncherVaultState) => void): () => void
  removeCredential(profileId: string): Promise<void>
  /** Removes the records of several accounts with one write of the vault. */
  removeCredentials?(profileIds: string[]): Promise<void>
  quickCopy(context: LauncherAccountContext, target: LaunchTarget, field: 'account' | 'password'): void | Promise<void>
  openAccountManager(context: LauncherAccountContext, target: LaunchTarget): void
  /** Runs `pending` once the vault is open; cancelling runs nothing. */
  openVaultDialog(context: LauncherAccountContext, pending: () => Promise<void>): void
  /** Mounted once at the end of the page with the prop `context`: the account and vault dialogs. */
  dialogs: Component | null
}

export const ACCOUNTS_UNAVAILABLE = '账号功能暂不可用'

// Until the vault provides its parts: no vault, so nothing to copy or unlock.
const withoutVault: LauncherAccounts = {
  subscribeVaultStatus(onStatus) {
    onStatus('unavailable')
    return () => {}
  },
  async removeCredential() {},
  quickCopy(context) {
    context.showToast(ACCOUNTS_UNAVAILABLE)
  },
  openAccountManager(context) {
    context.showToast(ACCOUNTS_UNAVAILABLE)
  },
  openVaultDialog(context) {
    context.showToast(ACCOUNTS_UNAVAILABLE)
  },
  dialogs: null,
}

let current: LauncherAccounts = withoutVault

/** The vault registers its parts once at start; a launcher page opened afterwards uses them. */
export function provideLauncherAccounts(accounts: LauncherAccounts | null): void {
  current = accounts ?? withoutVault
}

export function launcherAccounts(): LauncherAccounts {
  return current
}
