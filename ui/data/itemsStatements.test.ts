import { describe, expect, it } from 'vitest'
import type { RowTable } from './sqlDatabase'
import { rowToItem, tablesToItems, type ItemRow } from './itemsStatements'

// A row as the list statement answers it: every column of `items` and the reminder subquery.
const row = (overrides: ItemRow = {}): ItemRow => ({
  id: 'a1',
  item_type: 'task',
  title: '写周报',
  notes: '先列提纲',
  start_at: 1_747_180_800_000,
  end_at: null,
  due_at: 1_747_180_800_000,
  all_day: 0,
  timezone: 'Asia/Shanghai',
  priority: 'high',
  status: 'pending',
  recurrence_rule: 'weekly',
  completed_at: null,
  created_at: 1_747_000_000_000,
  updated_at: 1_747_000_100_000,
  reminder_at: 1_747_180_200_000,
  ...overrides,
})

describe('rowToItem', () => {
  it('names every column in the page\'s words and keeps the values as stored', () => {
    expect(rowToItem(row())).toStrictEqual({
      id: 'a1',
      itemType: 'task',
      title: '写周报',
      notes: '先列提纲',
      startAt: 1_747_180_800_000,
      endAt: null,
      dueAt: 1_747_180_800_000,
      allDay: false,
      timezone: 'Asia/Shanghai',
      priority: 'high',
      status: 'pending',
      completedAt: null,
      reminderAt: 1_747_180_200_000,
      recurrenceRule: 'weekly',
      createdAt: 1_747_000_000_000,
      updatedAt: 1_747_000_100_000,
    })
  })

  it.each<[string, ItemRow, Record<string, unknown>]>([
    ['an undated item without notes, reminder or rule', { start_at: null, due_at: null, notes: null, reminder_at: null, recurrence_rule: null },
      { startAt: null, dueAt: null, notes: null, reminderAt: null, recurrenceRule: 'none' }],
    ['an all-day event', { item_type: 'event', all_day: 1, due_at: null, end_at: 1_747_267_200_000 },
      { itemType: 'event', allDay: true, dueAt: null, endAt: 1_747_267_200_000 }],
    ['any non-zero flag', { all_day: 2 }, { allDay: true }],
    ['a NULL flag', { all_day: null }, { allDay: false }],
    ['another time zone, untouched', { timezone: 'America/St_Johns' }, { timezone: 'America/St_Johns', startAt: 1_747_180_800_000 }],
    ['a completed item', { status: 'completed', completed_at: 1_747_181_000_000 }, { status: 'completed', completedAt: 1_747_181_000_000 }],
    // A value written by a later version is passed on, not mistaken for another.
    ['a status this page does not know', { status: 'archived' }, { status: 'archived' }],
  ])('%s', (_label, overrides, expected) => {
    expect(rowToItem(row(overrides))).toMatchObject(expected)
  })
})

describe('tablesToItems', () => {
  // The objects the bridge makes of the same tables: what a JSON text of them gives, so a
  // name given twice keeps its last value and "__proto__" is a column like any other.
  const objectsOf = (tables: RowTable[]): ItemRow[] =>
    JSON.parse(
      '[' +
        tables
          .flatMap((table) =>
            table.rows.map((values) => '{' + table.columns.map((name, k) => JSON.stringify(name) + ':' + JSON.stringify(values[k])).join(',') + '}'),
          )
          .join(',') +
        ']',
    ) as ItemRow[]
  const tableOf = (rows: ItemRow[], columns = Object.keys(rows[0] ?? row())): RowTable => ({
    columns,
    rows: rows.map((object) => columns.map((name) => object[name])),
  })
  const listed = Object.keys(row())
  const second = row({ id: 'b2', title: 'Team sync', notes: null, start_at: null, all_day: 1, recurrence_rule: null, reminder_at: null })

  it.each<[string, RowTable[]]>([
    ['the list statement\'s columns in its order', [tableOf([row(), second])]],
    ['the columns in another order', [tableOf([row(), second], [...listed].reverse())]],
    ['no rows at all', []],
    ['a table without rows', [{ columns: listed, rows: [] }]],
    ['two tables of different column orders, rows kept in order', [tableOf([row()]), tableOf([second], [...listed].reverse())]],
    ['a name given twice: the last value counts', [{ columns: [...listed, 'title', 'id'], rows: [[...Object.values(row()), '后来的标题', 'z9']] }]],
    [
      'odd names beside the columns: "__proto__", "constructor", "toString", ""',
      [{ columns: ['__proto__', ...listed, 'constructor', 'toString', ''], rows: [['p', ...Object.values(row()), 'c', 't', 'e']] }],
    ],
    ['missing columns: no flag, no rule, no reminder', [tableOf([row()], listed.filter((name) => !['all_day', 'recurrence_rule', 'reminder_at'].includes(name)))]],
    ['every value NULL', [{ columns: listed, rows: [listed.map(() => null)] }]],
    ['bytes (an array of numbers) and numbers where text was expected', [tableOf([row({ notes: [0, 1, 255] as unknown as string, title: 7 })])]],
  ])('%s: the records the rows\' objects make', (_label, tables) => {
    const expected = objectsOf(tables).map(rowToItem)
    const items = tablesToItems(tables)
    expect(items).toStrictEqual(expected)
    // The same members in the same order, so nothing downstream can tell the two apart.
    expect(items.map((item) => Object.keys(item))).toEqual(expected.map((item) => Object.keys(item)))
    expect(JSON.stringify(items)).toBe(JSON.stringify(expected))
  })
})
