// The damaged-file corpus of backups and the payloads its good files hold, for the tests of
// the format and of the sealing worker. The corpus was sealed by
// tests/data/backup/make-corpus.mjs, an implementation of its own.
import type { BackupPayload } from '../backup/backupFormat'
import expected from '../../tests/data/backup/expected.json'

const CORPUS = '../../tests/data/backup/'
const files = import.meta.glob<string>('../../tests/data/backup/*.qhbbackup', {
  query: '?raw',
  import: 'default',
  eager: true,
})

/** Every file of the corpus, by its name. */
export const corpusFiles: Record<string, string> = Object.fromEntries(
  Object.entries(files).map(([path, text]) => [path.slice(CORPUS.length), text]),
)

export const corpusExpected = expected
export const payloadV2 = expected.payloadV2 as unknown as BackupPayload
export const payloadV1 = expected.payloadV1 as unknown as BackupPayload
