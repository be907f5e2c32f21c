import type { EncodedRows } from '../platform/sql'
import { appendAnswerRows } from './answerRows'
import { payloadJsonBytes, rowsJsonOfTables, type RowsPiece } from './rowsJson'
import {
  BackupFormatError,
  newSealingKey,
  parseBackupFile,
  sealPayloadBytes,
  sealPayloadBytesJson,
  type BackupPayload,
  type BackupRow,
  type SealingKey,
} from './backupFormat'

const encoder = new TextEncoder()
const decoder = new TextDecoder()

/** The string whose JSON text `json` holds in UTF-8, as the core wrote it. */
function stringOf(json: Uint8Array): string {
  const value: unknown = JSON.parse(decoder.decode(json))
  if (typeof value !== 'string') throw new Error('backup file text expected')
  return value
}

// The sealing and opening of backup files, as the backup worker runs them: the format's own
// functions, so a file sealed here is byte for byte what the page would seal itself. Requests
// and answers are plain data (they cross to the worker by structured clone).

/** Rows of a table the opener hands back in one answer: small enough to take in at once. */
export const ROWS_PER_ANSWER = 2_000

export type SealingRequest =
  /** Derives the key of the next file ahead, while the data are read. */
  | { id: number; op: 'prepare' }
  /**
   * A piece of the compact JSON of the payload that request `id` seals, written ahead of it
   * while the page writes the rest. Not answered.
   */
  | { id: number; op: 'write'; text: string }
  /**
   * Seals the payload whose compact JSON is the pieces written for `id`, then `pieces`, joined.
   * Answered with the file's text, or with `encoded` the UTF-8 of that text's JSON string.
   */
  | { id: number; op: 'seal'; pieces: string[]; encoded?: boolean }
  /**
   * Rows of table `table` of the payload that request `id` seals, as the database answered them,
   * read here while the page asks for the next. Not answered.
   */
  | { id: number; op: 'rows'; table: string; rows: EncodedRows }
  /**
   * Seals `payload` with the rows given for `id`, then those of `rows`, appended to its tables
   * in order (they hold none of their own). Answered as `seal` is.
   */
  | { id: number; op: 'sealRows'; payload: BackupPayload; rows: { table: string; rows: EncodedRows }[]; encoded?: boolean }
  /** Opens and checks a file's text, given as itself or as the UTF-8 of its JSON string. */
  | { id: number; op: 'open'; text: string }
  | { id: number; op: 'open'; json: Uint8Array }

export type SealingAnswer =
  | { id: number; kind: 'sealed'; text: string }
  /** The sealed file's text as a JSON string in UTF-8, as it goes into a message to the core. */
  | { id: number; kind: 'encoded'; json: Uint8Array<ArrayBuffer> }
  /** The envelope without its tables: the payload's other members and its key order. */
  | { id: number; kind: 'opened'; checksum: string; head: Record<string, unknown>; order: string[]; tables: string[] }
  | { id: number; kind: 'rows'; table: string; rows: BackupRow[] }
  | { id: number; kind: 'done' }
  | { id: number; kind: 'failed'; message: string; format: boolean }

/**
 * The worker's side: answers each request through `reply`, in order, once or in parts; the
 * buffers in `transfer` go over to the page without a copy.
 */
export function createSealingServer(
  reply: (answer: SealingAnswer, transfer?: Transferable[]) => void,
): (request: SealingRequest) => Promise<void> {
  // One key derived ahead serves one file: each file draws its own salt.
  let prepared: Promise<SealingKey> | null = null
  // The UTF-8 of the pieces written so far for each sealing, encoded as they come, while the
  // page is still writing the next ones.
  const written = new Map<number, Uint8Array[]>()
  // The rows read so far for each sealing from rows, by table, and the first failure to read
  // some: such a sealing fails, where going on would leave the rows out of the file.
  const collected = new Map<number, { tables: Map<string, RowsPiece[]>; failure?: unknown }>()
  const collect = (id: number, table: string, rows: EncodedRows) => {
    let state = collected.get(id)
    if (state === undefined) collected.set(id, (state = { tables: new Map() }))
    if ('failure' in state) return
    let pieces = state.tables.get(table)
    if (pieces === undefined) state.tables.set(table, (pieces = []))
    try {
      const json = rows.form === 'tables' ? rowsJsonOfTables(rows.json) : null
      if (json !== null) {
        pieces.push(json)
      } else {
        const read: BackupRow[] = []
        appendAnswerRows(rows, read)
        pieces.push(read)
      }
    } catch (failure) {
      state.failure = failure
    }
  }
  // Seals the payload whose compact JSON's UTF-8 is `pieces`: answers the file's text, or with
  // `encoded` the UTF-8 of that text's JSON string, written as such.
  const sealed = async (id: number, encoded: boolean | undefined, pieces: readonly Uint8Array[]) => {
    const key = prepared ?? newSealingKey()
    prepared = null
    if (encoded) {
      const json = await sealPayloadBytesJson(pieces, key)
      reply({ id, kind: 'encoded', json }, [json.buffer])
    } else {
      reply({ id, kind: 'sealed', text: await sealPayloadBytes(pieces, key) })
    }
  }
  const fail = (id: number, failure: unknown) =>
    reply({
      id,
      kind: 'failed',
      message: failure instanceof Error ? failure.message : String(failure),
      format: failure instanceof BackupFormatError,
    })

  return async (request) => {
    try {
      if (request.op === 'write') {
        let bytes = written.get(request.id)
        if (bytes === undefined) written.set(request.id, (bytes = []))
        bytes.push(encoder.encode(request.text))
      } else if (request.op === 'prepare') {
        prepared ??= newSealingKey()
        prepared.catch(() => undefined)
        reply({ id: request.id, kind: 'done' })
      } else if (request.op === 'rows') {
        collect(request.id, request.table, request.rows)
      } else if (request.op === 'seal') {
        const bytes = written.get(request.id) ?? []
        written.delete(request.id)
        for (const piece of request.pieces) bytes.push(encoder.encode(piece))
        await sealed(request.id, request.encoded, bytes)
      } else if (request.op === 'sealRows') {
        for (const { table, rows } of request.rows) collect(request.id, table, rows)
        const state = collected.get(request.id) ?? { tables: new Map<string, RowsPiece[]>() }
        collected.delete(request.id)
        if ('failure' in state) throw state.failure
        const tables = request.payload.tables as unknown as Record<string, unknown>
        for (const table of state.tables.keys()) {
          if (!Object.hasOwn(tables, table) || !Array.isArray(tables[table])) throw new Error(`no table ${table} in the payload`)
        }
        await sealed(request.id, request.encoded, payloadJsonBytes(request.payload, state.tables))
      } else {
        const { payload, checksum } = await parseBackupFile('json' in request ? stringOf(request.json) : request.text)
        const { tables, ...head } = payload as unknown as Record<string, unknown>
        const rowsOf = tables as Record<string, BackupRow[]>
        const names = Object.keys(rowsOf)
        reply({ id: request.id, kind: 'opened', checksum, head, order: Object.keys(payload), tables: names })
        for (const table of names) {
          const rows = rowsOf[table]
          for (let start = 0; start < rows.length; start += ROWS_PER_ANSWER) {
            reply({ id: request.id, kind: 'rows', table, rows: rows.slice(start, start + ROWS_PER_ANSWER) })
          }
        }
        reply({ id: request.id, kind: 'done' })
      }
    } catch (failure) {
      fail(request.id, failure)
    }
  }
}
