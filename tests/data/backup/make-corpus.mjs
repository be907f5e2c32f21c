// Writes the damaged-file corpus beside it: `node tests/data/backup/make-corpus.mjs`.
// The files are kept in the repository; this script only records how they were made.
// It seals files with its own small implementation of the format, not the page's,
// so the page is checked against files it did not write.
import { webcrypto as crypto } from 'node:crypto'
import { writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const PASSPHRASE = 'quillharbor.backup.seal.2026.local'
const encoder = new TextEncoder()
const b64 = (bytes) => Buffer.from(bytes).toString('base64')

async function checksum(payload) {
  const digest = await crypto.subtle.digest('SHA-256', encoder.encode(JSON.stringify(payload)))
  return Buffer.from(digest).toString('hex')
}

async function seal(text, passphrase = PASSPHRASE) {
  const salt = crypto.getRandomValues(new Uint8Array(16))
  const iv = crypto.getRandomValues(new Uint8Array(12))
  const material = await crypto.subtle.importKey('raw', encoder.encode(passphrase), 'PBKDF2', false, ['deriveKey'])
  const key = await crypto.subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations: 120000 },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt'],
  )
  const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, encoder.encode(text))
  return { format: 'qhb-encrypted-v1', salt: b64(salt), iv: b64(iv), ciphertext: b64(new Uint8Array(sealed)) }
}

const item = {
  id: 'i-1', item_type: 'task', title: '写周报 "草稿"\t\u0001 — ✓ 😀', notes: 'a\\b\n\u2028', start_at: null,
  end_at: null, due_at: 1765900800000, all_day: 0, timezone: 'Asia/Shanghai', priority: 'high', status: 'pending',
  recurrence_rule: null, completed_at: null, created_at: 1765800000000, updated_at: 1765800000001,
}
const tablesV2 = {
  items: [item],
  reminders: [{ id: 'r-1', item_id: 'i-1', remind_at: 1765900500000, offset_minutes: 5, status: 'pending', fired_at: null, created_at: 1765800000000, updated_at: 1765800000000 }],
  pomodoroSessions: [{ id: 'p-1', item_id: 'i-1', focus_title: '专注', mode: 'focus', status: 'completed', planned_seconds: 1500, actual_seconds: 1499, started_at: 1765700000000, expected_end_at: 1765701500000, ended_at: 1765701499000 }],
  browserProfiles: [{ id: 'b-1', name: 'Firefox', executable_path: '/usr/bin/firefox', is_default: 1, detected: 1, updated_at: 1765600000000 }],
  // The child comes before its parent, as the export's order may put it.
  launcherCategories: [
    { id: 'c-child', name: '子类', parent_id: 'c-parent', sort_order: 0, created_at: 1765500000000, updated_at: 1765500000000 },
    { id: 'c-parent', name: '父类', parent_id: null, sort_order: 1, created_at: 1765400000000, updated_at: 1765400000000 },
  ],
  launchTargets: [{ id: 't-1', target_type: 'site', name: '示例', target: 'https://example.com/', browser_profile_id: 'b-1', icon_cache_path: null, favorite: 1, sort_order: 0, created_at: 1765300000000, updated_at: 1765300000000, category_id: 'c-child', favicon_url: 'https://example.com/favicon.ico' }],
}
const payloadV2 = { version: 2, product: 'quillharbor', createdAt: 1765950000000, includesCredentials: false, tables: tablesV2 }
const { category_id: _c, favicon_url: _f, ...targetV1 } = tablesV2.launchTargets[0]
const { launcherCategories: _l, ...restV1 } = tablesV2
const payloadV1 = { ...payloadV2, version: 1, tables: { ...restV1, launchTargets: [targetV1] } }

const envelope = async (payload) => ({ payload, checksum: await checksum(payload) })
const sealedOf = async (payload) => JSON.stringify(await seal(JSON.stringify(await envelope(payload))))
const plainOf = async (payload) => JSON.stringify(await envelope(payload))
// A plain envelope whose checksum was made for `payload` but which carries `shipped`.
const plainWith = async (payload, shipped) => JSON.stringify({ payload: shipped, checksum: await checksum(payload) })

const good = await sealedOf(payloadV2)
const goodSealed = JSON.parse(good)
const flippedCipher = { ...goodSealed }
flippedCipher.ciphertext = goodSealed.ciphertext.slice(0, 10) + (goodSealed.ciphertext[10] === 'A' ? 'B' : 'A') + goodSealed.ciphertext.slice(11)
const env = await envelope(payloadV2)
const flippedDigit = { ...env, checksum: (env.checksum[0] === '0' ? '1' : '0') + env.checksum.slice(1) }
const edited = { ...payloadV2, tables: { ...tablesV2, items: [{ ...item, title: '改过的标题' }] } }

// An envelope whose row holds a value nested 100,000 deep: text, since no engine serializes it.
// The checksum is never reached.
const DEPTH = 100000
const deepText = JSON.stringify({ payload: { ...payloadV2, tables: { ...tablesV2, items: ['@'] } }, checksum: '0'.repeat(64) })
  .replace('"@"', `{"id":"i-deep","notes":${'['.repeat(DEPTH)}${']'.repeat(DEPTH)}}`)

const files = {
  'good-v2.qhbbackup': [good, null],
  'good-v1.qhbbackup': [await sealedOf(payloadV1), null],
  'plain-upper-checksum.qhbbackup': [JSON.stringify({ ...env, checksum: env.checksum.toUpperCase() }), null],
  'bad-json.qhbbackup': ['{"format":"qhb-encrypted-v1","salt":', '备份文件格式无效'],
  'empty.qhbbackup': ['', '备份文件格式无效'],
  'number.qhbbackup': ['5', '备份文件格式无效'],
  'null.qhbbackup': ['null', '备份文件格式无效'],
  'decrypts-to-text.qhbbackup': [JSON.stringify(await seal('not json')), '备份文件格式无效'],
  'array.qhbbackup': ['[]', '备份文件结构不完整'],
  'other-format.qhbbackup': [JSON.stringify({ ...goodSealed, format: 'qhb-encrypted-v9' }), '备份文件结构不完整'],
  'payload-false.qhbbackup': [JSON.stringify({ payload: false, checksum: 'ab' }), '备份文件结构不完整'],
  'checksum-number.qhbbackup': [JSON.stringify({ payload: payloadV2, checksum: 5 }), '备份文件结构不完整'],
  'wrong-product.qhbbackup': [await plainOf({ ...payloadV2, product: 'other', version: 3 }), '这不是栖羽台备份文件'],
  'payload-text.qhbbackup': [await plainOf('quillharbor'), '这不是栖羽台备份文件'],
  'version-3.qhbbackup': [await plainOf({ ...payloadV2, version: 3 }), '暂不支持版本 3 的备份'],
  'version-text.qhbbackup': [await plainOf({ ...payloadV2, version: '2' }), '暂不支持版本 2 的备份'],
  'version-missing.qhbbackup': [await plainOf({ product: 'quillharbor', tables: tablesV2 }), '暂不支持版本 undefined 的备份'],
  'tables-missing.qhbbackup': [await plainOf({ ...payloadV2, tables: undefined }), '备份数据表结构不完整'],
  'items-object.qhbbackup': [await plainOf({ ...payloadV2, tables: { ...tablesV2, items: { 0: item } } }), '备份数据表结构不完整'],
  'tables-array.qhbbackup': [await plainOf({ ...payloadV2, tables: [[item]] }), '备份数据表结构不完整'],
  'row-not-object.qhbbackup': [await plainOf({ ...payloadV2, tables: { ...tablesV2, reminders: [5] } }), '备份数据表结构不完整'],
  'flipped-checksum-digit.qhbbackup': [JSON.stringify(await seal(JSON.stringify(flippedDigit))), '备份完整性校验失败，文件可能已损坏或被修改'],
  'edited-value.qhbbackup': [await plainWith(payloadV2, edited), '备份完整性校验失败，文件可能已损坏或被修改'],
  'flipped-ciphertext-byte.qhbbackup': [JSON.stringify(flippedCipher), '备份文件无法解密，文件可能已损坏或不是由栖羽台生成'],
  'bad-base64.qhbbackup': [JSON.stringify({ ...goodSealed, salt: 'not base64!' }), '备份文件无法解密，文件可能已损坏或不是由栖羽台生成'],
  'unpadded-base64.qhbbackup': [JSON.stringify({ ...goodSealed, salt: goodSealed.salt.replace(/=+$/, '') }), '备份文件无法解密，文件可能已损坏或不是由栖羽台生成'],
  'missing-iv.qhbbackup': [JSON.stringify({ format: 'qhb-encrypted-v1', salt: goodSealed.salt, ciphertext: goodSealed.ciphertext }), '备份文件无法解密，文件可能已损坏或不是由栖羽台生成'],
  'other-passphrase.qhbbackup': [JSON.stringify(await seal(JSON.stringify(env), 'someone.else.passphrase.2026.other')), '备份文件无法解密，文件可能已损坏或不是由栖羽台生成'],
  'deep-nesting.qhbbackup': [deepText, '备份文件格式无效'],
  'deep-nesting-sealed.qhbbackup': [JSON.stringify(await seal(deepText)), '备份文件格式无效'],
}

const expected = {}
for (const [name, [text, message]] of Object.entries(files)) {
  writeFileSync(join(here, name), text)
  expected[name] = message
}
writeFileSync(join(here, 'expected.json'), JSON.stringify({ payloadV2, payloadV1, messages: expected }, null, 2) + '\n')
