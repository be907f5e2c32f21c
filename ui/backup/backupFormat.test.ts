import { describe, expect, it } from 'vitest'
import {
  BACKUP_MESSAGES,
  BackupFormatError,
  base64ToBytes,
  bytesToBase64,
  decryptBackup,
  deriveBackupKey,
  encryptBackup,
  newSealingKey,
  parseBackupFile,
  sealPayload,
  wrapWithChecksum,
  type BackupPayload,
  type EncryptedBackup,
} from './backupFormat'
import { backupPassphrase, DEFAULT_BACKUP_PASSPHRASE } from './backupPassphrase'
import { corpusExpected as expected, corpusFiles, payloadV1, payloadV2 } from '../testing/backupCorpus'

const fileText = (name: string) => corpusFiles[name]


const utf8 = (text: string) => new TextEncoder().encode(text)
const concat = (head: number[], tail: Uint8Array) => new Uint8Array([...head, ...tail])

/** A file whose plaintext is exactly `plain`, sealed as the format says. */
async function sealRaw(plain: Uint8Array): Promise<string> {
  const salt = crypto.getRandomValues(new Uint8Array(16))
  const iv = crypto.getRandomValues(new Uint8Array(12))
  const key = await deriveBackupKey(salt)
  const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, new Uint8Array(plain))
  return JSON.stringify({
    format: 'qhb-encrypted-v1',
    salt: bytesToBase64(salt),
    iv: bytesToBase64(iv),
    ciphertext: bytesToBase64(new Uint8Array(sealed)),
  })
}

async function failureOf(text: string): Promise<unknown> {
  try {
    await parseBackupFile(text)
  } catch (failure) {
    return failure
  }
  return null
}

describe('parseBackupFile against the corpus', () => {
  const damaged = Object.entries(expected.messages).filter(([, message]) => message !== null) as [string, string][]

  it('holds a file for every case', () => {
    expect(Object.keys(corpusFiles).sort()).toEqual(
      Object.keys(expected.messages).sort(),
    )
  })

  it.each(damaged)('%s fails with "%s"', async (name, message) => {
    const failure = await failureOf(fileText(name))
    // An error object, so the settings page shows the message as it stands.
    expect(failure).toBeInstanceOf(BackupFormatError)
    expect((failure as Error).message).toBe(message)
  })

  it.each([
    ['good-v2.qhbbackup', payloadV2],
    ['good-v1.qhbbackup', payloadV1],
    ['plain-upper-checksum.qhbbackup', payloadV2],
  ])('%s passes with the payload as written', async (name, payload) => {
    const envelope = await parseBackupFile(fileText(name))
    expect(envelope.payload).toStrictEqual(payload)
  })

  it('reads a version-1 file without categories or the new target columns', async () => {
    const { payload } = await parseBackupFile(fileText('good-v1.qhbbackup'))
    expect(payload.version).toBe(1)
    expect(payload.tables.launcherCategories).toBeUndefined()
    expect(Object.keys(payload.tables.launchTargets[0])).not.toContain('category_id')
  })
})

describe('encryption', () => {
  it('the program default is the built-in passphrase of the documented form', () => {
    expect(backupPassphrase).toBe(DEFAULT_BACKUP_PASSPHRASE)
    expect(DEFAULT_BACKUP_PASSPHRASE).toMatch(/^[a-z0-9]+(\.[a-z0-9]+)+$/)
    expect(DEFAULT_BACKUP_PASSPHRASE).toHaveLength(34)
  })

  it('round-trips and draws fresh salt, IV and ciphertext for every file', async () => {
    const envelope = await wrapWithChecksum(payloadV2)
    const first = await encryptBackup(envelope)
    const second = await encryptBackup(envelope)
    expect(Object.keys(first)).toEqual(['format', 'salt', 'iv', 'ciphertext'])
    expect(first.format).toBe('qhb-encrypted-v1')
    expect(base64ToBytes(first.salt)).toHaveLength(16)
    expect(base64ToBytes(first.iv)).toHaveLength(12)
    // The envelope's compact JSON plus the 16-byte tag.
    expect(base64ToBytes(first.ciphertext)).toHaveLength(new TextEncoder().encode(JSON.stringify(envelope)).length + 16)
    expect(second.salt).not.toBe(first.salt)
    expect(second.iv).not.toBe(first.iv)
    expect(second.ciphertext).not.toBe(first.ciphertext)

    const file = JSON.stringify(first)
    expect(file).not.toMatch(/\s/)
    const parsed = await parseBackupFile(file)
    expect(parsed).toStrictEqual(envelope)
    // Keys stay in the order the format gives.
    expect(Object.keys(parsed)).toEqual(['payload', 'checksum'])
    expect(Object.keys(parsed.payload)).toEqual(['version', 'product', 'createdAt', 'includesCredentials', 'tables'])
  })

  it('a file sealed under another passphrase does not open', async () => {
    const sealed = await encryptBackup(await wrapWithChecksum(payloadV2), 'another.passphrase.of.the.same.form')
    await expect(decryptBackup(sealed)).rejects.toThrow(BACKUP_MESSAGES.decrypt)
    await expect(decryptBackup(sealed, 'another.passphrase.of.the.same.form')).resolves.toContain('"checksum"')
  })

  it.each([
    ['the expected payload', payloadV2],
    [
      'texts JSON escapes, wide characters and an empty table',
      {
        ...payloadV2,
        tables: {
          ...payloadV2.tables,
          items: [{ ...payloadV2.tables.items[0], title: '引号"\\反斜杠\n\u0001\u001f 😀 栖羽台', notes: null }],
          reminders: [],
        },
      },
    ],
  ])('a sealed payload (%s) holds exactly the compact JSON of its envelope', async (_label, payload) => {
    const file = await sealPayload(payload as BackupPayload)
    const sealed = JSON.parse(file) as EncryptedBackup
    expect(file).toBe(JSON.stringify(sealed))
    expect(Object.keys(sealed)).toEqual(['format', 'salt', 'iv', 'ciphertext'])
    expect(await decryptBackup(sealed)).toBe(JSON.stringify(await wrapWithChecksum(payload as BackupPayload)))
    expect((await parseBackupFile(file)).payload).toStrictEqual(payload)
    // A key derived ahead serves one file; each file still draws its own IV.
    const key = newSealingKey()
    const twice = await Promise.all([0, 1].map(() => sealPayload(payload as BackupPayload, key)))
    const [first, second] = twice.map((text) => JSON.parse(text) as EncryptedBackup)
    expect(first.iv).not.toBe(second.iv)
    expect(await newSealingKey().then((other) => bytesToBase64(other.salt))).not.toBe(first.salt)
  })

  it.each([
    ['a byte-order mark before the envelope', (json: string) => concat([0xef, 0xbb, 0xbf], utf8(json)), true],
    ['white space between the tokens', (json: string) => utf8(json.replace('{"payload":', '{ "payload" : ')), true],
    [
      'an ill-formed byte in a text, read as U+FFFD',
      (json: string) => utf8(json).map((byte) => (byte === 0x21 ? 0xff : byte)),
      false,
    ],
  ])('a sealed plaintext with %s is checked against its parsed payload', async (_label, bytesOf, passes) => {
    const items = [{ ...payloadV2.tables.items[0], title: '标题!' }]
    const payload = { ...payloadV2, tables: { ...payloadV2.tables, items } }
    const file = await sealRaw(bytesOf(JSON.stringify(await wrapWithChecksum(payload))))
    const failure = await failureOf(file)
    if (passes) {
      expect(failure).toBeNull()
    } else {
      // The title now reads "标题\ufffd", which is not the text the checksum was taken over.
      expect((failure as Error).message).toBe(BACKUP_MESSAGES.checksum)
    }
  })

  it('a checksum written by this page matches the independent one of the corpus', async () => {
    const file = JSON.parse(fileText('plain-upper-checksum.qhbbackup')) as { checksum: string }
    expect((await wrapWithChecksum(payloadV2)).checksum).toBe(file.checksum.toLowerCase())
  })
})

describe('base64', () => {
  it.each([
    [new Uint8Array([]), ''],
    [new Uint8Array([0xfb]), '+w=='],
    [new Uint8Array([0xfb, 0xff]), '+/8='],
    [new Uint8Array([0, 1, 2]), 'AAEC'],
  ])('%o <-> %s', (bytes, text) => {
    expect(bytesToBase64(bytes)).toBe(text)
    expect(base64ToBytes(text)).toEqual(bytes)
  })

  it('encodes large inputs without overflowing the call stack', () => {
    const bytes = new Uint8Array(3_000_000).map((_, index) => index % 251)
    const back = base64ToBytes(bytesToBase64(bytes))
    expect(back.length).toBe(bytes.length)
    expect(back.every((byte, index) => byte === bytes[index])).toBe(true)
  })

  it('agrees with the standard encoder for every length of the last group', () => {
    for (const length of [1, 2, 3, 4, 5, 6, 7, 3_000_001, 3_000_002]) {
      const bytes = new Uint8Array(length).map((_, index) => (index * 97 + length) % 256)
      let binary = ''
      for (let start = 0; start < length; start += 8192) {
        binary += String.fromCharCode(...bytes.subarray(start, start + 8192))
      }
      const text = btoa(binary)
      expect(bytesToBase64(bytes)).toBe(text)
      const back = base64ToBytes(text)
      expect(back.length).toBe(length)
      expect(back.findIndex((byte, index) => byte !== bytes[index])).toBe(-1)
    }
  })

  it.each(['+w', '-_8=', 'AA EC', 'AAE\n', '====', 'A===', 'AB=C', 'AAAA==AA', '栖AAA', 'AAA\u0000'])('refuses %j', (text) => {
    expect(() => base64ToBytes(text)).toThrow()
  })
})
