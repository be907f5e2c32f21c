import type { EncodedRows, RowTable } from '../platform/sql'
import type { BackupRow } from './backupFormat'

// The rows of a select's answer that the page handed over unread, as the very objects the page
// would have had of `select`: keys in column order, each value as JSON.parse reads it. So the
// payload written of them is JSON for JSON what the page writes of rows it read itself.

const decoder = new TextDecoder()

/** One object a row, keys in column order; a column named "__proto__" is a key like the others. */
function rowsOfTables(tables: readonly RowTable[], into: BackupRow[]): void {
  for (const { columns, rows } of tables) {
    const plain = !columns.includes('__proto__')
    for (const values of rows) {
      const row: BackupRow = {}
      if (plain) {
        for (let k = 0; k < columns.length; k++) row[columns[k]] = values[k] as BackupRow[string]
      } else {
        for (let k = 0; k < columns.length; k++) {
          Object.defineProperty(row, columns[k], { value: values[k], writable: true, enumerable: true, configurable: true })
        }
      }
      into.push(row)
    }
  }
}

/** Appends the rows of `answer` to `into`, in the answer's order. */
export function appendAnswerRows(answer: EncodedRows, into: BackupRow[]): void {
  if (answer.form === 'read') {
    rowsOfTables(answer.tables, into)
    return
  }
  const value: unknown = JSON.parse(decoder.decode(answer.json))
  if (!Array.isArray(value)) throw new Error('rows expected')
  if (answer.form === 'tables') rowsOfTables(value as RowTable[], into)
  else for (const row of value) into.push(row as BackupRow)
}
