import { credentialVault } from '../vault/credentialVault'

/**
 * Closes the credential vault before the data folder is moved, since its files
 * move too and the open snapshot would otherwise be written into the old folder.
 */
export async function lockVaultBeforeMove(): Promise<void> {
  await credentialVault.lock()
}
