import type { BackupPayload } from './backupFormat'

// The compact JSON of a payload written a few hundred rows at a time, so the page can come
// round between the pieces: a workspace's tables are megabytes of JSON, which one
// JSON.stringify would write in one long hold of the page. Joined, the pieces are exactly
// JSON.stringify(payload): keys in insertion order, members whose value JSON leaves out
// (undefined) left out, and each row written by JSON.stringify itself.

const ROWS_PER_PIECE = 500

function member(key: string, json: string, first: boolean): string {
  return `${first ? '' : ','}${JSON.stringify(key)}:${json}`
}

function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && !('toJSON' in value)
}

/**
 * `JSON.stringify(payload)` as its own text and the tables' rows: `rowPieces` gives the JSON of
 * a table's rows between the brackets, in pieces none of which is empty, and the commas between
 * them are written here. Consecutive texts are joined; only the rows are ever split.
 */
export function* payloadJsonParts<P>(
  payload: BackupPayload,
  rowPieces: (name: string, rows: readonly unknown[]) => Iterable<P>,
): Generator<string | P> {
  let text = '{'
  let first = true
  for (const [key, value] of Object.entries(payload)) {
    if (key !== 'tables' || !isPlainRecord(value)) {
      const json = JSON.stringify(value) as string | undefined
      if (json === undefined) continue
      text += member(key, json, first)
      first = false
      continue
    }
    text += member(key, '{', first)
    first = false
    let firstTable = true
    for (const [name, rows] of Object.entries(value)) {
      if (!Array.isArray(rows)) {
        const json = JSON.stringify(rows) as string | undefined
        if (json === undefined) continue
        text += member(name, json, firstTable)
        firstTable = false
        continue
      }
      text += member(name, '[', firstTable)
      firstTable = false
      let firstRow = true
      for (const piece of rowPieces(name, rows)) {
        yield firstRow ? text : `${text},`
        yield piece
        text = ''
        firstRow = false
      }
      text += ']'
    }
    text += '}'
  }
  yield `${text}}`
}

/** The pieces of `JSON.stringify(payload)`, in order; only the table rows are ever split. */
export function* payloadJsonPieces(payload: BackupPayload, rowsPerPiece = ROWS_PER_PIECE): Generator<string> {
  let text = ''
  const slices = function* (_name: string, rows: readonly unknown[]) {
    for (let start = 0; start < rows.length; start += rowsPerPiece) {
      yield { rows: JSON.stringify(rows.slice(start, start + rowsPerPiece)).slice(1, -1) }
    }
  }
  for (const part of payloadJsonParts(payload, slices)) {
    if (typeof part === 'string') {
      text += part
    } else {
      yield text + part.rows
      text = ''
    }
  }
  yield text
}
