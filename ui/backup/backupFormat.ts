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

/** Standard padded base64, written as ASCII bytes in one pass (a backup may be 50 MB). */
export function bytesToBase64(bytes: Uint8Array): string {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4)
  let at = 0
  let index = 0
  for (; index + 2 < bytes.length; index += 3) {
    const chunk = (bytes[index] << 16) | (bytes[index + 1] << 8) | bytes[index + 2]
    out[at++] = ALPHABET[chunk >> 18]
    out[at++] = ALPHABET[(chunk >> 12) & 63]
    out[at++] = ALPHABET[(chunk >> 6) & 63]
    out[at++] = ALPHABET[chunk & 63]
  }
  const left = bytes.length - index
  if (left > 0) {
    const chunk = (bytes[index] << 16) | (left === 2 ? bytes[index + 1] << 8 : 0)
    out[at++] = ALPHABET[chunk >> 18]
    out[at++] = ALPHABET[(chunk >> 12) & 63]
    out[at++] = left === 2 ? ALPHABET[(chunk >> 6) & 63] : PAD
    out[at++] = PAD
  }
  return new TextDecoder().decode(out)
}

// With the length a multiple of four this is exactly padded standard base64,
// and it checks a 50 MB text in one linear pass.
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/

/** Standard padded base64 only: white space, other alphabets and missing padding are refused. */
export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  if (text.length % 4 !== 0 || !BASE64.test(text)) {
    throw new Error('not base64')
  }
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let index = 0; index < binary.length; index += 1) {
    bytes[index] = binary.charCodeAt(index)
  }
  return bytes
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

export async function encryptBackup(envelope: BackupEnvelope, passphrase = backupPassphrase): Promise<EncryptedBackup> {
  const salt = crypto.getRandomValues(new Uint8Array(16))
  const iv = crypto.getRandomValues(new Uint8Array(12))
  const key = await deriveBackupKey(salt, passphrase)
  const sealed = await crypto.subtle.encrypt(
    { name: 'AES-GCM', iv, tagLength: 128 },
    key,
    encoder.encode(compactJson(envelope)),
  )
  return {
    format: ENCRYPTED_FORMAT,
    salt: bytesToBase64(salt),
    iv: bytesToBase64(iv),
    ciphertext: bytesToBase64(new Uint8Array(sealed)),
  }
}

/** The plaintext of a sealed backup; every failure on the way is the one decryption message. */
export async function decryptBackup(sealed: EncryptedBackup, passphrase = backupPassphrase): Promise<string> {
  try {
    const salt = base64ToBytes(sealed.salt)
    const iv = base64ToBytes(sealed.iv)
    const ciphertext = base64ToBytes(sealed.ciphertext)
    const key = await deriveBackupKey(salt, passphrase)
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, ciphertext)
    return new TextDecoder('utf-8').decode(plain)
  } catch {
    throw new BackupFormatError(BACKUP_MESSAGES.decrypt)
  }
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
 * message. A plain (unencrypted) envelope is accepted too.
 */
export async function parseBackupFile(text: string, passphrase = backupPassphrase): Promise<BackupEnvelope> {
  const outer = parseJson(text)
  let envelope: unknown = outer
  if (isRecord(outer) && outer.format === ENCRYPTED_FORMAT) {
    envelope = parseJson(await decryptBackup(outer as unknown as EncryptedBackup, passphrase))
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
  if ((await backupChecksum(payload)) !== checksum.toLowerCase()) {
    throw new BackupFormatError(BACKUP_MESSAGES.checksum)
  }
  return envelope as unknown as BackupEnvelope
}
