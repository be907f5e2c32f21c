import { database } from './repository'
import { ITEMS_SQL, leadMinutes, rowToItem, storedRule, type ItemRow } from './itemsStatements'
import {
  buildItem,
  changedItem,
  missingItem,
  type DueReminder,
  type WorkItem,
  type WorkItemInput,
} from './workItems'

/** The items repository over the database of the desktop shell. */
export const itemsDesktop = {
  async list(): Promise<WorkItem[]> {
    const rows = await (await database()).select<ItemRow>(ITEMS_SQL.list, ['cancelled'])
    return rows.map(rowToItem)
  },

  async create(input: WorkItemInput): Promise<WorkItem> {
    const now = Date.now()
    const item = buildItem(input, now)
    const handle = await database()
    await handle.execute(ITEMS_SQL.insertItem, [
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
    ])
    if (item.reminderAt !== null) {
      try {
        await handle.execute(ITEMS_SQL.insertReminderWithLead, [
          crypto.randomUUID(),
          item.id,
          item.reminderAt,
          leadMinutes(item.startAt, item.reminderAt),
          now,
        ])
      } catch (failure) {
        // An item without the reminder the user asked for would look saved
        // and stay silent; take it back so the failure is the whole answer.
        await handle.execute(ITEMS_SQL.remove, [item.id]).catch(() => {})
        throw failure
      }
    }
    return item
  },

  async update(input: WorkItemInput & { id: string }): Promise<WorkItem> {
    const found = (await itemsDesktop.list()).find((item) => item.id === input.id)
    if (found === undefined) {
      throw missingItem()
    }
    const item = changedItem(found, input, Date.now())
    await (await database()).execute(ITEMS_SQL.updateItem, [
      item.itemType,
      item.title,
      item.notes,
      item.startAt,
      item.dueAt,
      item.priority,
      storedRule(item.recurrenceRule),
      item.updatedAt,
      item.id,
    ])
    await itemsDesktop.setReminder(item.id, item.reminderAt)
    return item
  },

  async setCompleted(id: string, completed: boolean): Promise<void> {
    const now = Date.now()
    const handle = await database()
    await handle.execute(
      ITEMS_SQL.setStatus,
      completed ? ['completed', now, now, id] : ['pending', null, now, id],
    )
    if (completed) {
      await handle.execute(ITEMS_SQL.cancelReminders, [now, id])
    }
  },

  async setReminder(id: string, time: number | null): Promise<void> {
    const now = Date.now()
    const handle = await database()
    await handle.execute(ITEMS_SQL.cancelReminders, [now, id])
    if (time !== null) {
      await handle.execute(ITEMS_SQL.insertReminder, [crypto.randomUUID(), id, time, now])
    }
  },

  async dueReminders(at: number): Promise<DueReminder[]> {
    return (await database()).select<DueReminder>(ITEMS_SQL.dueReminders, [at])
  },

  async markReminderFired(reminderId: string): Promise<void> {
    await (await database()).execute(ITEMS_SQL.markFired, [Date.now(), reminderId])
  },

  async remove(id: string): Promise<void> {
    await (await database()).execute(ITEMS_SQL.remove, [id])
  },
}
