import type { BackupPayload } from './backupFormat'

// The compact JSON of a payload written a few hundred rows at a time, so the page can come
// round between the pieces: a workspace's tables are megabytes of JSON, which one
// JSON.stringify would write in one long hold of the page. Joined, the pieces are exactly
// JSON.stringify(payload): keys in insertion order, members whose value JSON leaves out
// (undefined) left out, and each row written by JSON.stringify itself.

const ROWS_PER_PIECE = 500

/** A member's text in an object's JSON, with the comma before it unless it is the first. */
export function member(key: string, json: string, first: boolean): string {
  return `${first ? '' : ','}${JSON.stringify(key)}:${json}`
}

/** An object JSON.stringify writes member by member (not an array, nor one with toJSON). */
export function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && !('toJSON' in value)
}

/** The pieces of `JSON.stringify(payload)`, in order; only the table rows are ever split. */
export function* payloadJsonPieces(payload: BackupPayload, rowsPerPiece = ROWS_PER_PIECE): Generator<string> {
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
      for (let start = 0; start < rows.length; start += rowsPerPiece) {
        const slice = JSON.stringify(rows.slice(start, start + rowsPerPiece))
        text += (start > 0 ? ',' : '') + slice.slice(1, -1)
        yield text
        text = ''
      }
      text += ']'
    }
    text += '}'
  }
  yield `${text}}`
}
