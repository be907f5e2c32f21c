import { backupPassphrase } from './backupPassphrase'

// One backup file: an EncryptedBackup whose plaintext is a BackupEnvelope,
// which pairs the BackupPayload with the SHA-256 of its compact JSON. Restore
// points use the same format. Everything here is checked before a restore
// touches the database, and nothing is written while a file is checked.

export const ENCRYPTED_FORMAT = 'qhb-encrypted-v1'
export const BACKUP_PRODUCT = 'quillharbor'
export const PBKDF2_ITERATIONS = 120_000

export type BackupRow = Record<string, string | number | null>

export interface BackupTables {
  items: BackupRow[]
  reminders: BackupRow[]
  pomodoroSessions: BackupRow[]
  browserProfiles: BackupRow[]
  /** Absent in version-1 files. */
  launcherCategories?: BackupRow[]
  launchTargets: BackupRow[]
}

export interface BackupPayload {
  version: 1 | 2
  product: typeof BACKUP_PRODUCT
  createdAt: number
  includesCredentials: false
  tables: BackupTables
}

export interface BackupEnvelope {
  payload: BackupPayload
  checksum: string
}

export interface EncryptedBackup {
  format: typeof ENCRYPTED_FORMAT
  salt: string
  iv: string
  ciphertext: string
}

export const BACKUP_MESSAGES = {
  decrypt: '备份文件无法解密，文件可能已损坏或不是由栖羽台生成',
  format: '备份文件格式无效',
  structure: '备份文件结构不完整',
  product: '这不是栖羽台备份文件',
  tables: '备份数据表结构不完整',
  checksum: '备份完整性校验失败，文件可能已损坏或被修改',
} as const

export function unsupportedVersionText(version: unknown): string {
  return `暂不支持版本 ${String(version)} 的备份`
}

/** A validation failure; its message is shown to the user unchanged. */
export class BackupFormatError extends Error {
  override name = 'BackupFormatError'
}

const encoder = new TextEncoder()

export function toHex(bytes: Uint8Array): string {
  let text = ''
  for (const byte of bytes) {
    text += byte.toString(16).padStart(2, '0')
  }
  return text
}

const ALPHABET = encoder.encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/')
const PAD = 61 // "="

// Each 12 bits of input become two characters at once: the pair's two ASCII bytes as one
// 16-bit unit, in the byte order of the machine's typed arrays.
let pairTable: Uint16Array | undefined
function pairs(): Uint16Array {
  if (pairTable === undefined) {
    const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1
    pairTable = new Uint16Array(4096)
    for (let index = 0; index < 4096; index += 1) {
      const first = ALPHABET[index >> 6]
      const second = ALPHABET[index & 63]
      pairTable[index] = littleEndian ? first | (second << 8) : (first << 8) | second
    }
  }
  return pairTable
}

/** Standard padded base64 (a backup may be 50 MB). */
export function bytesToBase64(bytes: Uint8Array): string {
  return new TextDecoder().decode(base64Bytes(bytes))
}

/** Standard padded base64 as its ASCII bytes, written in one pass. */
function base64Bytes(bytes: Uint8Array): Uint8Array<ArrayBuffer> {
  const table = pairs()
  const whole = bytes.length - (bytes.length % 3)
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4)
  const units = new Uint16Array(out.buffer, 0, (whole / 3) * 2)
  let at = 0
  for (let index = 0; index < whole; index += 3) {
    const chunk = (bytes[index] << 16) | (bytes[index + 1] << 8) | bytes[index + 2]
    units[at++] = table[chunk >> 12]
    units[at++] = table[chunk & 4095]
  }
  const left = bytes.length - whole
  if (left > 0) {
    const chunk = (bytes[whole] << 16) | (left === 2 ? bytes[whole + 1] << 8 : 0)
    const end = (whole / 3) * 4
    out[end] = ALPHABET[chunk >> 18]
    out[end + 1] = ALPHABET[(chunk >> 12) & 63]
    out[end + 2] = left === 2 ? ALPHABET[(chunk >> 6) & 63] : PAD
    out[end + 3] = PAD
  }
  return out
}

// The value of each ASCII byte in the alphabet, -1 for every other byte.
const DIGITS = (() => {
  const digits = new Int16Array(256).fill(-1)
  ALPHABET.forEach((byte, value) => {
    digits[byte] = value
  })
  return digits
})()

/**
 * Standard padded base64 only: white space, other alphabets and missing
 * padding are refused. Checked and decoded in one pass (a 50 MB text).
 */
export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const ascii = encoder.encode(text)
  if (ascii.length !== text.length || ascii.length % 4 !== 0) {
    throw new Error('not base64')
  }
  const padding = ascii.length === 0 ? 0 : ascii[ascii.length - 1] !== PAD ? 0 : ascii[ascii.length - 2] !== PAD ? 1 : 2
  const out = new Uint8Array((ascii.length / 4) * 3 - padding)
  const last = ascii.length - 4
  let at = 0
  for (let index = 0; index < last; index += 4) {
    const a = DIGITS[ascii[index]]
    const b = DIGITS[ascii[index + 1]]
    const c = DIGITS[ascii[index + 2]]
    const d = DIGITS[ascii[index + 3]]
    if ((a | b | c | d) < 0) {
      throw new Error('not base64')
    }
    const chunk = (a << 18) | (b << 12) | (c << 6) | d
    out[at++] = chunk >> 16
    out[at++] = (chunk >> 8) & 255
    out[at++] = chunk & 255
  }
  if (last >= 0) {
    const a = DIGITS[ascii[last]]
    const b = DIGITS[ascii[last + 1]]
    const c = padding === 2 ? 0 : DIGITS[ascii[last + 2]]
    const d = padding >= 1 ? 0 : DIGITS[ascii[last + 3]]
    if ((a | b | c | d) < 0) {
      throw new Error('not base64')
    }
    const chunk = (a << 18) | (b << 12) | (c << 6) | d
    out[at++] = chunk >> 16
    if (padding < 2) out[at++] = (chunk >> 8) & 255
    if (padding < 1) out[at++] = chunk & 255
  }
  return out
}

/**
 * The compact JSON the checksum is computed over. JSON.stringify writes
 * exactly the file's serialization: no white space, keys in insertion order,
 * shortest round-trip numbers, and only quotes, backslashes and control
 * characters escaped (lower-case \u00xx).
 */
export function compactJson(value: unknown): string {
  return JSON.stringify(value)
}

export async function backupChecksum(payload: unknown): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', encoder.encode(compactJson(payload)))
  return toHex(new Uint8Array(digest))
}

export async function wrapWithChecksum(payload: BackupPayload): Promise<BackupEnvelope> {
  return { payload, checksum: await backupChecksum(payload) }
}

export async function deriveBackupKey(salt: Uint8Array<ArrayBuffer>, passphrase = backupPassphrase): Promise<CryptoKey> {
  const material = await crypto.subtle.importKey('raw', encoder.encode(passphrase), 'PBKDF2', false, ['deriveKey'])
  return crypto.subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations: PBKDF2_ITERATIONS },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  )
}

/** A salt drawn for one file and the key derived from it. */
export interface SealingKey {
  salt: Uint8Array<ArrayBuffer>
  key: CryptoKey
}

/**
 * A fresh salt and its key. The key does not depend on the data, so it can be
 * derived while the data are read.
 */
export async function newSealingKey(passphrase = backupPassphrase): Promise<SealingKey> {
  const salt = crypto.getRandomValues(new Uint8Array(16))
  return { salt, key: await deriveBackupKey(salt, passphrase) }
}

/** A sealed file's members, the ciphertext's base64 as its ASCII bytes. */
interface SealedParts {
  format: typeof ENCRYPTED_FORMAT
  salt: string
  iv: string
  ciphertext: Uint8Array<ArrayBuffer>
}

async function sealBytes(plain: Uint8Array<ArrayBuffer>, sealing: SealingKey): Promise<SealedParts> {
  const iv = crypto.getRandomValues(new Uint8Array(12))
  const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv, tagLength: 128 }, sealing.key, plain)
  return {
    format: ENCRYPTED_FORMAT,
    salt: bytesToBase64(sealing.salt),
    iv: bytesToBase64(iv),
    ciphertext: base64Bytes(new Uint8Array(sealed)),
  }
}

export async function encryptBackup(envelope: BackupEnvelope, passphrase = backupPassphrase): Promise<EncryptedBackup> {
  const sealed = await sealBytes(encoder.encode(compactJson(envelope)), await newSealingKey(passphrase))
  return { ...sealed, ciphertext: new TextDecoder().decode(sealed.ciphertext) }
}

const ENVELOPE_HEAD = '{"payload":'
const ENVELOPE_TAIL_BYTES = ',"checksum":"'.length + 64 + '"}'.length

/**
 * The file text of `payload`: the compact JSON of the EncryptedBackup of its
 * envelope. The payload is serialized and encoded once: the envelope's compact
 * JSON is the payload's with a fixed head and the checksum's tail around it,
 * so the checksum is taken over the middle of the very bytes then encrypted.
 */
export async function sealPayload(
  payload: BackupPayload,
  sealing: SealingKey | Promise<SealingKey> = newSealingKey(),
): Promise<string> {
  return sealPayloadText(compactJson(payload), sealing)
}

/** `sealPayload` of the payload whose compact JSON is `text`. */
export async function sealPayloadText(
  text: string,
  sealing: SealingKey | Promise<SealingKey> = newSealingKey(),
): Promise<string> {
  return fileText(await sealEnvelope(textBuffer(text), sealing))
}

/**
 * `sealPayload` of the payload whose compact JSON's UTF-8 bytes are `pieces` joined (each
 * piece the UTF-8 of a whole number of UTF-16 units, so joined they are the text's UTF-8).
 */
export async function sealPayloadBytes(
  pieces: readonly Uint8Array[],
  sealing: SealingKey | Promise<SealingKey> = newSealingKey(),
): Promise<string> {
  return fileText(await sealEnvelope(payloadBuffer(pieces), sealing))
}

/**
 * `sealPayloadBytes`'s file as the UTF-8 of its text's JSON string, as it goes into a message to
 * the core: the bytes of `JSON.stringify(text)`, written without the text of many megabytes.
 */
export async function sealPayloadBytesJson(
  pieces: readonly Uint8Array[],
  sealing: SealingKey | Promise<SealingKey> = newSealingKey(),
): Promise<Uint8Array<ArrayBuffer>> {
  return fileJson(await sealEnvelope(payloadBuffer(pieces), sealing))
}

/** The envelope's head and the payload's bytes, with room for the tail. */
interface EnvelopeBuffer {
  buffer: Uint8Array<ArrayBuffer>
  payloadEnd: number
}

function textBuffer(text: string): EnvelopeBuffer {
  // A UTF-16 unit never takes more than three bytes of UTF-8.
  const buffer = new Uint8Array(ENVELOPE_HEAD.length + text.length * 3 + ENVELOPE_TAIL_BYTES)
  encoder.encodeInto(ENVELOPE_HEAD, buffer)
  const payloadEnd = ENVELOPE_HEAD.length + encoder.encodeInto(text, buffer.subarray(ENVELOPE_HEAD.length)).written
  return { buffer, payloadEnd }
}

function payloadBuffer(pieces: readonly Uint8Array[]): EnvelopeBuffer {
  const length = pieces.reduce((sum, piece) => sum + piece.length, 0)
  const buffer = new Uint8Array(ENVELOPE_HEAD.length + length + ENVELOPE_TAIL_BYTES)
  let payloadEnd = encoder.encodeInto(ENVELOPE_HEAD, buffer).written
  for (const piece of pieces) {
    buffer.set(piece, payloadEnd)
    payloadEnd += piece.length
  }
  return { buffer, payloadEnd }
}

// Base64 and the format's name hold nothing JSON escapes: this is the object's compact JSON.
const fileHead = (sealed: SealedParts) => `{"format":"${sealed.format}","salt":"${sealed.salt}","iv":"${sealed.iv}","ciphertext":"`
const FILE_TAIL = '"}'

function fileText(sealed: SealedParts): string {
  return fileHead(sealed) + new TextDecoder().decode(sealed.ciphertext) + FILE_TAIL
}

/** The UTF-8 of `JSON.stringify(fileText(sealed))`: only the quotes of the ASCII text are escaped. */
function fileJson(sealed: SealedParts): Uint8Array<ArrayBuffer> {
  const head = encoder.encode(JSON.stringify(fileHead(sealed)).slice(0, -1))
  const tail = encoder.encode(JSON.stringify(FILE_TAIL).slice(1))
  const json = new Uint8Array(head.length + sealed.ciphertext.length + tail.length)
  json.set(head)
  json.set(sealed.ciphertext, head.length)
  json.set(tail, head.length + sealed.ciphertext.length)
  return json
}

/** Seals the envelope whose head and payload bytes fill the buffer up to `payloadEnd`. */
async function sealEnvelope({ buffer, payloadEnd }: EnvelopeBuffer, sealing: SealingKey | Promise<SealingKey>): Promise<SealedParts> {
  const digest = await crypto.subtle.digest('SHA-256', buffer.subarray(ENVELOPE_HEAD.length, payloadEnd))
  const tail = `,"checksum":"${toHex(new Uint8Array(digest))}"}`
  const end = payloadEnd + encoder.encodeInto(tail, buffer.subarray(payloadEnd)).written
  return sealBytes(buffer.subarray(0, end), await sealing)
}

interface Plaintext {
  text: string
  /** The decrypted bytes when `text` is exactly their UTF-8 (nothing was replaced). */
  bytes: Uint8Array<ArrayBuffer> | null
}

async function decryptToPlaintext(sealed: EncryptedBackup, passphrase: string): Promise<Plaintext> {
  try {
    const salt = base64ToBytes(sealed.salt)
    const iv = base64ToBytes(sealed.iv)
    // The key is derived on the engine's own thread while the ciphertext is decoded here.
    const deriving = deriveBackupKey(salt, passphrase)
    deriving.catch(() => undefined)
    const ciphertext = base64ToBytes(sealed.ciphertext)
    const key = await deriving
    const bytes = new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, ciphertext))
    // A byte-order mark is dropped from the text, so the text would no longer line up with the bytes.
    const marked = bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf
    if (!marked) {
      try {
        return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), bytes }
      } catch {
        // Ill-formed UTF-8: read with replacement characters, as any reader would.
      }
    }
    return { text: new TextDecoder('utf-8').decode(bytes), bytes: null }
  } catch {
    throw new BackupFormatError(BACKUP_MESSAGES.decrypt)
  }
}

/** The plaintext of a sealed backup; every failure on the way is the one decryption message. */
export async function decryptBackup(sealed: EncryptedBackup, passphrase = backupPassphrase): Promise<string> {
  return (await decryptToPlaintext(sealed, passphrase)).text
}

/**
 * The checksum of the parsed payload. Its compact JSON is made anew; when the
 * plaintext holds exactly that text right after the envelope's head, its bytes
 * are already at hand in the decrypted bytes and are not encoded again.
 */
async function payloadChecksum(payload: unknown, plain: Plaintext | null): Promise<string> {
  const text = compactJson(payload)
  let bytes: Uint8Array<ArrayBuffer>
  if (plain?.bytes && plain.text.startsWith(ENVELOPE_HEAD) && plain.text.startsWith(text, ENVELOPE_HEAD.length)) {
    const rest = encoder.encode(plain.text.slice(ENVELOPE_HEAD.length + text.length)).length
    bytes = plain.bytes.subarray(ENVELOPE_HEAD.length, plain.bytes.length - rest)
  } else {
    bytes = encoder.encode(text)
  }
  return toHex(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)))
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return isObject(value) && !Array.isArray(value)
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown
  } catch {
    throw new BackupFormatError(BACKUP_MESSAGES.format)
  }
}

/**
 * The validated envelope of a file's text, or the first failing check's
 * message. A plain (unencrypted) envelope is accepted too. Whatever else
 * breaks on the way (a value nested too deeply for the engine to serialize,
 * memory) is a file of no valid format: the user never sees an engine's text.
 */
export async function parseBackupFile(text: string, passphrase = backupPassphrase): Promise<BackupEnvelope> {
  try {
    return await validateBackupFile(text, passphrase)
  } catch (failure) {
    if (failure instanceof BackupFormatError) {
      throw failure
    }
    throw new BackupFormatError(BACKUP_MESSAGES.format)
  }
}

async function validateBackupFile(text: string, passphrase: string): Promise<BackupEnvelope> {
  const outer = parseJson(text)
  let envelope: unknown = outer
  let plain: Plaintext | null = null
  if (isRecord(outer) && outer.format === ENCRYPTED_FORMAT) {
    plain = await decryptToPlaintext(outer as unknown as EncryptedBackup, passphrase)
    envelope = parseJson(plain.text)
  }
  if (!isObject(envelope)) {
    throw new BackupFormatError(BACKUP_MESSAGES.format)
  }

  const { payload, checksum } = envelope as { payload?: unknown; checksum?: unknown }
  if (!payload || typeof checksum !== 'string') {
    throw new BackupFormatError(BACKUP_MESSAGES.structure)
  }
  const fields = payload as { product?: unknown; version?: unknown; tables?: unknown }
  if (fields.product !== BACKUP_PRODUCT) {
    throw new BackupFormatError(BACKUP_MESSAGES.product)
  }
  if (fields.version !== 1 && fields.version !== 2) {
    throw new BackupFormatError(unsupportedVersionText(fields.version))
  }
  // Only the tables present are checked; a missing one fails inside the restore,
  // with the database unchanged. Rows must be objects, or their every column
  // would be restored as NULL.
  const tables = fields.tables
  if (
    !isRecord(tables) ||
    !Object.values(tables).every((rows) => Array.isArray(rows) && rows.every((row) => isRecord(row)))
  ) {
    throw new BackupFormatError(BACKUP_MESSAGES.tables)
  }
  if ((await payloadChecksum(payload, plain)) !== checksum.toLowerCase()) {
    throw new BackupFormatError(BACKUP_MESSAGES.checksum)
  }
  return envelope as unknown as BackupEnvelope
}
