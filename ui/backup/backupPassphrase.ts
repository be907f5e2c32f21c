// The passphrase every backup key is derived from. It ships inside the program,
// the same in every installation, so the encryption keeps a backup from being
// read or edited by accident; it does not protect a backup from anyone who has
// the program. A build may set its own value (QH_BACKUP_PASSPHRASE), and every
// backup written under one value opens only under that value.

declare const __QH_BACKUP_PASSPHRASE__: string | undefined

export const DEFAULT_BACKUP_PASSPHRASE = 'quillharbor.backup.seal.2026.local'

const built = typeof __QH_BACKUP_PASSPHRASE__ === 'string' ? __QH_BACKUP_PASSPHRASE__ : ''

export const backupPassphrase: string = built === '' ? DEFAULT_BACKUP_PASSPHRASE : built
