import type { BatchStatement } from './sqlDatabase'
import { database } from './repository'
import { ITEMS_SQL, leadMinutes, storedRule, tablesToItems } from './itemsStatements'
import {
  buildItem,
  changedItem,
  missingItem,
  type DueReminder,
  type WorkItem,
  type WorkItemInput,
} from './workItems'

// Every write of more than one row is one batch, which the SQL service runs as one
// transaction: a kill or a failure between two statements can never leave an item saved
// without the reminder it was given, or completed without its follow-up.

function insertItem(item: WorkItem): BatchStatement {
  return {
    query: ITEMS_SQL.insertItem,
    values: [
      item.id,
      item.itemType,
      item.title,
      item.notes,
      item.startAt,
      item.endAt,
      item.dueAt,
      item.allDay ? 1 : 0,
      item.timezone,
      item.priority,
      item.status,
      storedRule(item.recurrenceRule),
      item.completedAt,
      item.createdAt,
      item.updatedAt,
    ],
  }
}

/** The new item's rows: the item and, when it has one, its reminder with the lead before the start. */
function newItemRows(item: WorkItem, now: number): BatchStatement[] {
  const rows = [insertItem(item)]
  if (item.reminderAt !== null) {
    rows.push({
      query: ITEMS_SQL.insertReminderWithLead,
      values: [crypto.randomUUID(), item.id, item.reminderAt, leadMinutes(item.startAt, item.reminderAt), now],
    })
  }
  return rows
}

/** Replaces the item's pending reminder by one at `time`, or by none. */
function reminderRows(id: string, time: number | null, now: number): BatchStatement[] {
  const rows: BatchStatement[] = [{ query: ITEMS_SQL.cancelReminders, values: [now, id] }]
  if (time !== null) {
    rows.push({ query: ITEMS_SQL.insertReminder, values: [crypto.randomUUID(), id, time, now] })
  }
  return rows
}

function statusRows(id: string, completed: boolean, now: number): BatchStatement[] {
  return completed
    ? [
        { query: ITEMS_SQL.setStatus, values: ['completed', now, now, id] },
        { query: ITEMS_SQL.cancelReminders, values: [now, id] },
      ]
    : [{ query: ITEMS_SQL.setStatus, values: ['pending', null, now, id] }]
}

/** The items repository over the database of the desktop shell. */
export const itemsDesktop = {
  async list(): Promise<WorkItem[]> {
    return tablesToItems(await (await database()).selectTables(ITEMS_SQL.list, ['cancelled']))
  },

  async firstWindow(
    day: { start: number; end: number },
    sizes: { rows: number; upcoming: number },
  ): Promise<WorkItem[] | null> {
    const tables = await (await database()).selectTables(ITEMS_SQL.firstWindow, [
      'cancelled',
      sizes.rows,
      day.start,
      day.end,
      sizes.upcoming,
    ])
    return tablesToItems(tables)
  },

  async create(input: WorkItemInput): Promise<WorkItem> {
    const now = Date.now()
    const item = buildItem(input, now)
    await (await database()).executeBatch(newItemRows(item, now))
    return item
  },

  async update(input: WorkItemInput & { id: string }): Promise<WorkItem> {
    const found = (await itemsDesktop.list()).find((item) => item.id === input.id)
    if (found === undefined) {
      throw missingItem()
    }
    const item = changedItem(found, input, Date.now())
    await (await database()).executeBatch([
      {
        query: ITEMS_SQL.updateItem,
        values: [
          item.itemType,
          item.title,
          item.notes,
          item.startAt,
          item.dueAt,
          item.priority,
          storedRule(item.recurrenceRule),
          item.updatedAt,
          item.id,
        ],
      },
      ...reminderRows(item.id, item.reminderAt, item.updatedAt),
    ])
    return item
  },

  async setCompleted(id: string, completed: boolean): Promise<void> {
    await (await database()).executeBatch(statusRows(id, completed, Date.now()))
  },

  /** Completes the item and makes its next occurrence, both or neither. */
  async completeWithFollowUp(id: string, followUp: WorkItemInput): Promise<WorkItem> {
    const now = Date.now()
    const next = buildItem(followUp, now)
    await (await database()).executeBatch([...newItemRows(next, now), ...statusRows(id, true, now)])
    return next
  },

  async setReminder(id: string, time: number | null): Promise<void> {
    await (await database()).executeBatch(reminderRows(id, time, Date.now()))
  },

  async dueReminders(at: number): Promise<DueReminder[]> {
    return (await database()).select<DueReminder>(ITEMS_SQL.dueReminders, [at])
  },

  async markReminderFired(reminderId: string): Promise<void> {
    await (await database()).execute(ITEMS_SQL.markFired, [Date.now(), reminderId])
  },

  /** One statement: the item's reminders go with it by the schema's cascade. */
  async remove(id: string): Promise<void> {
    await (await database()).execute(ITEMS_SQL.remove, [id])
  },
}
