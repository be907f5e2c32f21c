import type { SqlValue } from './sqlDatabase'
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

export function rowToItem(row: ItemRow): WorkItem {
  return {
    id: row.id as string,
    itemType: row.item_type as ItemType,
    title: row.title as string,
    notes: row.notes as string | null,
    startAt: row.start_at as number | null,
    endAt: row.end_at as number | null,
    dueAt: row.due_at as number | null,
    allDay: row.all_day !== 0 && row.all_day !== null,
    timezone: row.timezone as string,
    priority: row.priority as Priority,
    status: row.status as ItemStatus,
    completedAt: row.completed_at as number | null,
    reminderAt: row.reminder_at as number | null,
    recurrenceRule: (row.recurrence_rule ?? 'none') as RecurrenceRule,
    createdAt: row.created_at as number,
    updatedAt: row.updated_at as number,
  }
}

export function storedRule(rule: RecurrenceRule): string | null {
  return rule === 'none' ? null : rule
}

/** The lead of a reminder before the start, in whole minutes; a reminder after the start has none. */
export function leadMinutes(startAt: number | null, reminderAt: number): number {
  const start = startAt ?? reminderAt
  return Math.max(0, Math.round((start - reminderAt) / 60_000))
}
