import { describe, expect, it } from 'vitest'
import type { BackupPayload, BackupRow } from './backupFormat'
import { appendAnswerRows } from './answerRows'
import { payloadJsonBytes, rowsJsonOfTables, type RowsPiece } from './rowsJson'
import { payloadV1, payloadV2 } from '../testing/backupCorpus'

const utf8 = (text: string) => new TextEncoder().encode(text)
const bytesOf = (...parts: (string | number[])[]) => {
  const chunks = parts.map((part) => (typeof part === 'string' ? utf8(part) : new Uint8Array(part)))
  const out = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0))
  let at = 0
  for (const chunk of chunks) {
    out.set(chunk, at)
    at += chunk.length
  }
  return out
}

/** What the page writes of the same answer: its row objects, read and written by JSON. */
function asThePageWrites(json: Uint8Array): string {
  const rows: BackupRow[] = []
  appendAnswerRows({ form: 'tables', json }, rows)
  return JSON.stringify(rows).slice(1, -1)
}

const table = (columns: string[], ...rows: string[]) => `{"columns":${JSON.stringify(columns)},"rows":[${rows.join(',')}]}`

describe('rows written straight from the tables form', () => {
  it.each([
    ['no tables', '[]'],
    ['a table without rows', `[${table(['id'])}]`],
    ['plain values', `[${table(['id', 'n', 'flag', 'none', 'yes'], '["a",1,0,null,true]', '["b",-12,1734412345678,false,null]')}]`],
    ['two tables, one after the other', `[${table(['id'], '["a"]')},${table(['id', 'x'], '["b",2]')}]`],
    ['short escapes and controls as JSON.stringify writes them', `[${table(['t'], String.raw`["q\"b\\n\nr\rt\tb\bf\f"]`, String.raw`["\u0001\u001f\u007f"]`)}]`],
    ['escapes JSON.stringify does not write', `[${table(['t'], String.raw`["\/\u001F\u000a\u0041\u4e2d\ud83d\ude00\ud800"]`)}]`],
    ['text beyond ASCII, as UTF-8', `[${table(['t'], '["写周报 😀 \u2028"]')}]`],
    ['numbers JSON.stringify writes otherwise', `[${table(['n'], '[-0]', '[1.0]', '[1e3]', '[1.5]', '[7e0]', '[9007199254740993]', '[123456789012345]', '[1234567890123456]', '[1E-7]')}]`],
  ].filter(([label]) => label !== 'numbers JSON.stringify writes otherwise' || true))('%s', (_label, text) => {
    // Leading zeros are no JSON; the rest read as JSON.parse reads them.
    const json = utf8(text.replace('[7e0]', '[7e0]'))
    const written = rowsJsonOfTables(json)
    expect(written).not.toBeNull()
    expect(new TextDecoder().decode(written!)).toBe(asThePageWrites(json))
  })

  it.each([
    ['a stray byte', [0xff]],
    ['a sequence cut short', [0xe5, 0x86]],
    ['an overlong form', [0xc0, 0x80]],
    ['a surrogate written as UTF-8', [0xed, 0xa0, 0x80]],
    ['a code point past the last', [0xf4, 0x90, 0x80, 0x80]],
  ])('ill-formed UTF-8 (%s) is read with replacement characters, as the page reads it', (_label, bad) => {
    const json = bytesOf('[{"columns":["t"],"rows":[["a', bad, 'b"]]}]')
    expect(new TextDecoder().decode(rowsJsonOfTables(json)!)).toBe(asThePageWrites(json))
  })

  it.each([
    ['white space', `[ ${table(['id'], '["a"]')}]`],
    ['a value that is an array', `[${table(['b'], '[[1,2]]')}]`],
    ['a row with fewer values than columns', `[${table(['a', 'b'], '["x"]')}]`],
    ['a row with more values than columns', `[${table(['a'], '["x","y"]')}]`],
    ['a column twice', `[${table(['a', 'a'], '["x","y"]')}]`],
    ['a column named __proto__', `[${table(['__proto__'], '["x"]')}]`],
    ['a column that is an array index', `[${table(['b', '7'], '["x","y"]')}]`],
    ['row objects', '[{"id":"a"}]'],
    ['text after the end', `[${table(['id'], '["a"]')}]x`],
    ['an end cut off', `[${table(['id'], '["a"]')}`],
  ])('an answer with %s is left to the reader of objects', (_label, text) => {
    expect(rowsJsonOfTables(utf8(text))).toBeNull()
  })

  it.each([
    ['a raw control character', `[${table(['t'], '["a\u0001"]')}]`],
    ['a number with leading zeros', `[${table(['n'], '[007]')}]`],
  ])('text that is no JSON (%s) fails as reading it would', (_label, text) => {
    expect(() => rowsJsonOfTables(utf8(text))).toThrow()
    expect(() => asThePageWrites(utf8(text))).toThrow()
  })
})

describe('the payload written with its rows in pieces', () => {
  const empty = (payload: BackupPayload): BackupPayload => ({
    ...payload,
    tables: Object.fromEntries(Object.keys(payload.tables).map((key) => [key, []])) as unknown as BackupPayload['tables'],
  })
  const asText = (pieces: Uint8Array[]) => new TextDecoder().decode(bytesOf(...pieces.map((piece) => [...piece])))

  it.each([
    ['version 2', payloadV2],
    ['version 1, without categories', payloadV1],
  ])('%s: exactly JSON.stringify of the payload holding the rows, as text, as rows or both', (_label, payload) => {
    for (const as of ['text', 'rows', 'both'] as const) {
      const rows = new Map<string, RowsPiece[]>()
      for (const [name, own] of Object.entries(payload.tables) as [string, BackupRow[]][]) {
        const half = Math.ceil(own.length / 2)
        const text = (part: BackupRow[]) => utf8(JSON.stringify(part).slice(1, -1))
        rows.set(
          name,
          as === 'text' ? [text(own)] : as === 'rows' ? [own] : [text(own.slice(0, half)), [], utf8(''), own.slice(half)],
        )
      }
      expect(asText(payloadJsonBytes(empty(payload), rows)), as).toBe(JSON.stringify(payload))
    }
  })

  it('leaves out members JSON leaves out, and writes rows the payload holds first', () => {
    const payload = { ...payloadV2, extra: undefined, tables: { ...empty(payloadV2).tables, items: payloadV2.tables.items } }
    const rows = new Map<string, RowsPiece[]>([['items', [utf8(JSON.stringify(payloadV2.tables.items).slice(1, -1))]]])
    const expected = { ...payload, tables: { ...payload.tables, items: [...payloadV2.tables.items, ...payloadV2.tables.items] } }
    expect(asText(payloadJsonBytes(payload as unknown as BackupPayload, rows))).toBe(JSON.stringify(expected))
  })
})
