/**
 * Closes the credential vault before the data folder is moved, since its files
 * move too. There is no vault in the page yet, so there is nothing to close.
 */
export async function lockVaultBeforeMove(): Promise<void> {}
