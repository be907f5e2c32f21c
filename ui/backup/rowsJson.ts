import type { BackupPayload, BackupRow } from './backupFormat'
import { payloadJsonParts } from './payloadPieces'

// The compact JSON of rows written straight from the bytes of the core's tables form, without an
// object per row and a JSON text of megabytes in between: reading and writing them again took
// the sealing worker longer than the encryption. Each value's JSON text is copied as it stands
// where it is already what JSON.stringify writes of the value JSON.parse reads from it (the core
// escapes strings as JSON.stringify does, and writes integers as digits); any other value is
// read and written again. An answer of any other shape is left to the reader of objects.

const encoder = new TextEncoder()
const decoder = new TextDecoder()

const QUOTE = 0x22
const BACKSLASH = 0x5c
const COMMA = 0x2c
const OPEN_ARRAY = 0x5b
const CLOSE_ARRAY = 0x5d
const OPEN_OBJECT = 0x7b
const CLOSE_OBJECT = 0x7d

/** Bytes written one after another into a buffer that grows. */
class Output {
  bytes: Uint8Array<ArrayBuffer>
  length = 0

  constructor(capacity: number) {
    this.bytes = new Uint8Array(Math.max(64, capacity))
  }

  private room(more: number): void {
    if (this.length + more <= this.bytes.length) return
    const grown = new Uint8Array(Math.max(this.bytes.length * 2, this.length + more))
    grown.set(this.bytes.subarray(0, this.length))
    this.bytes = grown
  }

  push(byte: number): void {
    this.room(1)
    this.bytes[this.length++] = byte
  }

  append(source: Uint8Array, start = 0, end = source.length): void {
    this.room(end - start)
    const bytes = this.bytes
    let at = this.length
    // Values and keys are a few bytes each: a loop costs less than a view to copy from.
    if (end - start < 64) {
      for (let k = start; k < end; k++) bytes[at++] = source[k]
    } else {
      bytes.set(source.subarray(start, end), at)
      at += end - start
    }
    this.length = at
  }

  done(): Uint8Array<ArrayBuffer> {
    return this.bytes.slice(0, this.length)
  }
}

const isHex = (byte: number) => (byte >= 0x30 && byte <= 0x39) || (byte >= 0x61 && byte <= 0x66)
const hexValue = (byte: number) => (byte <= 0x39 ? byte - 0x30 : byte - 0x61 + 10)
const isContinuation = (byte: number) => (byte & 0xc0) === 0x80

// Whether the string scanned last is JSON.stringify's own text (see `endOfString`).
let canonicalString = true

/**
 * The end of the string whose opening quote is at `start` (just past its closing quote), -1 when
 * it does not end; `canonicalString` tells whether its text is JSON.stringify's own: no escape
 * JSON.stringify would not write, and well-formed UTF-8.
 */
function endOfString(bytes: Uint8Array, start: number): number {
  let canonical = true
  const length = bytes.length
  let at = start + 1
  while (at < length) {
    const byte = bytes[at]
    if (byte === QUOTE) {
      canonicalString = canonical
      return at + 1
    }
    if (byte >= 0x20 && byte < 0x80 && byte !== BACKSLASH) {
      at += 1
    } else if (byte === BACKSLASH) {
      const next = bytes[at + 1]
      if (next === 0x75) {
        // \u00xx only for the control characters without a short escape, in lower case.
        const ok =
          bytes[at + 2] === 0x30 && bytes[at + 3] === 0x30 && (bytes[at + 4] === 0x30 || bytes[at + 4] === 0x31) &&
          isHex(bytes[at + 5])
        const unit = ok ? hexValue(bytes[at + 4]) * 16 + hexValue(bytes[at + 5]) : -1
        if (!ok || unit === 0x08 || unit === 0x09 || unit === 0x0a || unit === 0x0c || unit === 0x0d) canonical = false
        at += 6
      } else {
        if (!(next === QUOTE || next === BACKSLASH || next === 0x62 || next === 0x66 || next === 0x6e || next === 0x72 || next === 0x74)) {
          canonical = false
        }
        at += 2
      }
    } else if (byte < 0x20) {
      // Not JSON: reading it again fails as the reader of objects would.
      canonical = false
      at += 1
    } else {
      const size = byte >= 0xc2 && byte <= 0xdf ? 2 : byte >= 0xe0 && byte <= 0xef ? 3 : byte >= 0xf0 && byte <= 0xf4 ? 4 : 0
      let valid = size > 0
      for (let k = 1; valid && k < size; k++) valid = isContinuation(bytes[at + k])
      if (valid && size === 3) {
        const second = bytes[at + 1]
        valid = !(byte === 0xe0 && second < 0xa0) && !(byte === 0xed && second > 0x9f)
      } else if (valid && size === 4) {
        const second = bytes[at + 1]
        valid = !(byte === 0xf0 && second < 0x90) && !(byte === 0xf4 && second > 0x8f)
      }
      if (valid) {
        at += size
      } else {
        canonical = false
        at += 1
      }
    }
  }
  return -1
}

const isNumberByte = (byte: number) =>
  (byte >= 0x30 && byte <= 0x39) || byte === 0x2d || byte === 0x2b || byte === 0x2e || byte === 0x65 || byte === 0x45

/** Whether the number's text is JSON.stringify's own: an integer of at most 15 digits, not -0. */
function canonicalNumber(bytes: Uint8Array, start: number, end: number): boolean {
  let at = start
  if (bytes[at] === 0x2d) at += 1
  const digits = end - at
  if (digits < 1 || digits > 15) return false
  if (bytes[at] === 0x30) return digits === 1 && at === start
  for (let k = at; k < end; k++) if (bytes[k] < 0x30 || bytes[k] > 0x39) return false
  return true
}

/** `literal` starts at `at`. */
function startsWith(bytes: Uint8Array, at: number, literal: Uint8Array): boolean {
  if (at + literal.length > bytes.length) return false
  for (let k = 0; k < literal.length; k++) if (bytes[at + k] !== literal[k]) return false
  return true
}

const NULL = encoder.encode('null')
const TRUE = encoder.encode('true')
const FALSE = encoder.encode('false')
const COLUMNS_OPEN = encoder.encode('{"columns":')
const ROWS_OPEN = encoder.encode(',"rows":[')

/**
 * The value at `at` written to `out` as JSON.stringify writes what JSON.parse reads of it;
 * answers the end of its text, or -1 for what is not a plain value (an array, an object).
 */
function copyValue(bytes: Uint8Array, at: number, out: Output): number {
  const byte = bytes[at]
  if (byte === QUOTE) {
    const end = endOfString(bytes, at)
    if (end < 0) return -1
    if (canonicalString) out.append(bytes, at, end)
    else out.append(encoder.encode(JSON.stringify(JSON.parse(decoder.decode(bytes.subarray(at, end))))))
    return end
  }
  const literal = byte === 0x6e ? NULL : byte === 0x74 ? TRUE : byte === 0x66 ? FALSE : null
  if (literal !== null) {
    if (!startsWith(bytes, at, literal)) return -1
    out.append(literal)
    return at + literal.length
  }
  let end = at
  while (end < bytes.length && isNumberByte(bytes[end])) end += 1
  if (end === at) return -1
  if (canonicalNumber(bytes, at, end)) out.append(bytes, at, end)
  else out.append(encoder.encode(JSON.stringify(JSON.parse(decoder.decode(bytes.subarray(at, end))))))
  return end
}

/** The end of the array of strings at `at` (just past its bracket), -1 when it is not one. */
function endOfStrings(bytes: Uint8Array, at: number): number {
  if (bytes[at] !== OPEN_ARRAY) return -1
  at += 1
  if (bytes[at] === CLOSE_ARRAY) return at + 1
  for (;;) {
    if (bytes[at] !== QUOTE) return -1
    const end = endOfString(bytes, at)
    if (end < 0) return -1
    at = end
    if (bytes[at] === CLOSE_ARRAY) return at + 1
    if (bytes[at] !== COMMA) return -1
    at += 1
  }
}

/**
 * Whether an object given `column` as a key would not write it in its place: "__proto__" sets
 * the prototype, and a key that is an array index is written before every other key.
 */
function keyMovesOrHides(column: string): boolean {
  return column === '__proto__' || (/^(0|[1-9][0-9]*)$/.test(column) && Number(column) < 2 ** 32 - 1)
}

/**
 * The rows of a select answered in the core's tables form (the UTF-8 of
 * `[{"columns":[...],"rows":[[...],...]},...]`), as the compact JSON of their objects joined by
 * commas, without brackets: the text JSON.stringify writes between the brackets of the rows'
 * array. Null when the answer is not in that form, written compactly, with as many values in
 * each row as columns, no column twice, none named "__proto__" and none that is an array index.
 */
export function rowsJsonOfTables(bytes: Uint8Array): Uint8Array<ArrayBuffer> | null {
  const out = new Output(bytes.length + (bytes.length >> 1))
  let firstRow = true
  let at = 0
  if (bytes[at++] !== OPEN_ARRAY) return null
  if (bytes[at] === CLOSE_ARRAY) return at + 1 === bytes.length ? out.done() : null
  for (;;) {
    if (!startsWith(bytes, at, COLUMNS_OPEN)) return null
    at += COLUMNS_OPEN.length
    const columnsEnd = endOfStrings(bytes, at)
    if (columnsEnd < 0) return null
    const columns = JSON.parse(decoder.decode(bytes.subarray(at, columnsEnd))) as string[]
    if (new Set(columns).size !== columns.length || columns.some(keyMovesOrHides)) return null
    // Each key's text with its colon, the first after the row's brace, the others after a comma.
    const keys = columns.map((column, index) => encoder.encode(`${index === 0 ? '' : ','}${JSON.stringify(column)}:`))
    at = columnsEnd
    if (!startsWith(bytes, at, ROWS_OPEN)) return null
    at += ROWS_OPEN.length
    if (bytes[at] !== CLOSE_ARRAY) {
      for (;;) {
        if (bytes[at] !== OPEN_ARRAY) return null
        at += 1
        if (!firstRow) out.push(COMMA)
        firstRow = false
        out.push(OPEN_OBJECT)
        for (let k = 0; k < keys.length; k++) {
          if (k > 0) {
            if (bytes[at] !== COMMA) return null
            at += 1
          }
          out.append(keys[k])
          at = copyValue(bytes, at, out)
          if (at < 0) return null
        }
        if (bytes[at] !== CLOSE_ARRAY) return null
        at += 1
        out.push(CLOSE_OBJECT)
        if (bytes[at] === CLOSE_ARRAY) break
        if (bytes[at] !== COMMA) return null
        at += 1
      }
    }
    at += 1
    if (bytes[at] !== CLOSE_OBJECT) return null
    at += 1
    if (bytes[at] === CLOSE_ARRAY) return at + 1 === bytes.length ? out.done() : null
    if (bytes[at] !== COMMA) return null
    at += 1
  }
}

/** A table's rows as the sealing has them: their JSON text between the brackets, or the rows. */
export type RowsPiece = Uint8Array | readonly BackupRow[]

/**
 * The UTF-8 of `JSON.stringify` of `payload` with each table's rows followed by those of its
 * pieces in `rows`, in pieces. The payload's own members are written by JSON.stringify; only
 * the tables' rows come from the pieces.
 */
export function payloadJsonBytes(payload: BackupPayload, rows: ReadonlyMap<string, readonly RowsPiece[]>): Uint8Array[] {
  function* rowPieces(name: string, own: readonly unknown[]) {
    for (const piece of [own as readonly BackupRow[], ...(rows.get(name) ?? [])]) {
      const bytes = ArrayBuffer.isView(piece) ? (piece as Uint8Array) : piece.length === 0 ? null : encoder.encode(JSON.stringify(piece).slice(1, -1))
      if (bytes !== null && bytes.length > 0) yield bytes
    }
  }
  return [...payloadJsonParts(payload, rowPieces)].map((part) => (typeof part === 'string' ? encoder.encode(part) : part))
}
