import type { RowTable, SqlValue } from './sqlDatabase'
import type { ItemStatus, ItemType, Priority, RecurrenceRule, WorkItem } from './workItems'

/** The statements the repository sends, exactly as sent. */
export const ITEMS_SQL = {
  list:
    'SELECT i.*, (SELECT r.remind_at FROM reminders r WHERE r.item_id = i.id AND r.status = \'pending\' ' +
    'ORDER BY r.remind_at ASC LIMIT 1) AS reminder_at FROM items i WHERE i.status != $1 ' +
    'ORDER BY COALESCE(i.start_at, i.due_at) ASC, i.created_at DESC, i.id ASC',
  /**
   * A few rows of `list`, in its order, for the first paint while `list` is still on its way:
   * its first $2 rows, every row of the local day [$3, $4), and the first $5 pending rows
   * from $4 on. Every part walks the start index, not the table: the dated rows in index
   * order up to the start of the Nth, the undated ones through the index's NULL entries;
   * the bound is the Nth start itself, so rows tied on it are all weighed, and the highest
   * start stands in when there are fewer than N. "+status" keeps the planner off the status
   * index, which would walk every row of a status.
   */
  firstWindow:
    'SELECT i.*, (SELECT r.remind_at FROM reminders r WHERE r.item_id = i.id AND r.status = \'pending\' ' +
    'ORDER BY r.remind_at ASC LIMIT 1) AS reminder_at FROM items i WHERE i.id IN (' +
    'SELECT id FROM (' +
    'SELECT id, due_at AS k, created_at AS c FROM items WHERE start_at IS NULL AND +status != $1 ' +
    'UNION ALL SELECT id, start_at, created_at FROM items WHERE start_at <= COALESCE(' +
    '(SELECT start_at FROM items WHERE start_at IS NOT NULL AND +status != $1 ORDER BY start_at LIMIT 1 OFFSET $2 - 1), ' +
    '(SELECT MAX(start_at) FROM items)) AND +status != $1 ' +
    'ORDER BY k, c DESC, id LIMIT $2) ' +
    'UNION ALL SELECT id FROM items WHERE +status != $1 AND (start_at >= $3 AND start_at < $4 ' +
    'OR start_at IS NULL AND due_at >= $3 AND due_at < $4) ' +
    'UNION ALL SELECT id FROM (' +
    "SELECT id, due_at AS k, created_at AS c FROM items WHERE start_at IS NULL AND due_at >= $4 AND +status = 'pending' " +
    'UNION ALL SELECT id, start_at, created_at FROM items WHERE start_at >= $4 AND start_at <= COALESCE(' +
    "(SELECT start_at FROM items WHERE start_at >= $4 AND +status = 'pending' ORDER BY start_at LIMIT 1 OFFSET $5 - 1), " +
    "(SELECT MAX(start_at) FROM items)) AND +status = 'pending' " +
    'ORDER BY k, c DESC, id LIMIT $5)) ' +
    'ORDER BY COALESCE(i.start_at, i.due_at) ASC, i.created_at DESC, i.id ASC',
  insertItem:
    'INSERT INTO items (id, item_type, title, notes, start_at, end_at, due_at, all_day, timezone, priority, ' +
    'status, recurrence_rule, completed_at, created_at, updated_at) ' +
    'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)',
  insertReminderWithLead:
    'INSERT INTO reminders (id, item_id, remind_at, offset_minutes, status, fired_at, created_at, updated_at) ' +
    "VALUES ($1, $2, $3, $4, 'pending', NULL, $5, $5)",
  insertReminder:
    'INSERT INTO reminders (id, item_id, remind_at, offset_minutes, status, fired_at, created_at, updated_at) ' +
    "VALUES ($1, $2, $3, NULL, 'pending', NULL, $4, $4)",
  updateItem:
    'UPDATE items SET item_type = $1, title = $2, notes = $3, start_at = $4, due_at = $5, priority = $6, ' +
    'recurrence_rule = $7, updated_at = $8 WHERE id = $9',
  setStatus: 'UPDATE items SET status = $1, completed_at = $2, updated_at = $3 WHERE id = $4',
  cancelReminders:
    "UPDATE reminders SET status = 'cancelled', updated_at = $1 WHERE item_id = $2 AND status = 'pending'",
  dueReminders:
    'SELECT r.id, r.item_id AS itemId, i.title, r.remind_at AS remindAt FROM reminders r ' +
    "JOIN items i ON i.id = r.item_id WHERE r.status = 'pending' AND i.status = 'pending' AND r.remind_at <= $1 " +
    'ORDER BY r.remind_at ASC',
  markFired: "UPDATE reminders SET status = 'fired', fired_at = $1, updated_at = $1 WHERE id = $2",
  remove: 'DELETE FROM items WHERE id = $1',
} as const

export type ItemRow = Record<string, SqlValue>

// The columns of `list` and `firstWindow` that make an item.
const ITEM_COLUMNS = [
  'id',
  'item_type',
  'title',
  'notes',
  'start_at',
  'end_at',
  'due_at',
  'all_day',
  'timezone',
  'priority',
  'status',
  'completed_at',
  'reminder_at',
  'recurrence_rule',
  'created_at',
  'updated_at',
] as const

type ItemColumn = (typeof ITEM_COLUMNS)[number]

/** Where each column of an item is found in a row: its name in a row's object, its place in a row's values. */
type Places<Key extends PropertyKey> = Record<ItemColumn, Key>

const BY_NAME = Object.fromEntries(ITEM_COLUMNS.map((name) => [name, name])) as Places<ItemColumn>

// One reading of a row for both forms, so an item made from a row's values is the very
// record one made from the row's object would be.
function itemAt<Key extends PropertyKey>(row: Readonly<Partial<Record<Key, unknown>>>, at: Places<Key>): WorkItem {
  const allDay = row[at.all_day]
  return {
    id: row[at.id] as string,
    itemType: row[at.item_type] as ItemType,
    title: row[at.title] as string,
    notes: row[at.notes] as string | null,
    startAt: row[at.start_at] as number | null,
    endAt: row[at.end_at] as number | null,
    dueAt: row[at.due_at] as number | null,
    allDay: allDay !== 0 && allDay !== null,
    timezone: row[at.timezone] as string,
    priority: row[at.priority] as Priority,
    status: row[at.status] as ItemStatus,
    completedAt: row[at.completed_at] as number | null,
    reminderAt: row[at.reminder_at] as number | null,
    recurrenceRule: (row[at.recurrence_rule] ?? 'none') as RecurrenceRule,
    createdAt: row[at.created_at] as number,
    updatedAt: row[at.updated_at] as number,
  }
}

export function rowToItem(row: ItemRow): WorkItem {
  return itemAt(row, BY_NAME)
}

/**
 * The items of a select's tables, in their rows' order: the records `rowToItem` makes of the
 * same rows' objects, without making those objects.
 */
export function tablesToItems(tables: readonly RowTable[]): WorkItem[] {
  const items: WorkItem[] = []
  for (const table of tables) {
    // A name given twice holds its last value in a row's object, so the last place counts; a
    // missing one is at -1, which no row of values holds, as no row's object holds its name.
    const at = {} as Places<number>
    for (const name of ITEM_COLUMNS) at[name] = table.columns.lastIndexOf(name)
    for (const row of table.rows) items.push(itemAt(row, at))
  }
  return items
}

export function storedRule(rule: RecurrenceRule): string | null {
  return rule === 'none' ? null : rule
}

/** The lead of a reminder before the start, in whole minutes; a reminder after the start has none. */
export function leadMinutes(startAt: number | null, reminderAt: number): number {
  const start = startAt ?? reminderAt
  return Math.max(0, Math.round((start - reminderAt) / 60_000))
}
