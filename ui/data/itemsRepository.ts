import { isDesktopShell } from '../platform/core'
import { openDatabase } from './database'
import type { SqlDatabase, SqlValue } from './sqlDatabase'

export type ItemType = 'task' | 'event'
export type Priority = 'low' | 'medium' | 'high'
export type ItemStatus = 'pending' | 'completed' | 'cancelled'
export type RecurrenceRule = 'none' | 'daily' | 'weekdays' | 'weekly' | 'monthly'

/** One task or calendar event. Times are milliseconds since the Unix epoch. */
export interface WorkItem {
  id: string
  itemType: ItemType
  title: string
  notes: string | null
  /** For a recurring item: the start of this occurrence. */
  startAt: number | null
  endAt: number | null
  /** The start for a task, null for an event. */
  dueAt: number | null
  allDay: boolean
  /** The page's time zone when the item was made; never changed afterwards. */
  timezone: string
  priority: Priority
  status: ItemStatus
  completedAt: number | null
  /** The earliest pending reminder, null when there is none. */
  reminderAt: number | null
  recurrenceRule: RecurrenceRule
  createdAt: number
  updatedAt: number
}

/** What create and update take; `id` names the item to change and is ignored by create. */
export interface WorkItemInput {
  id?: string
  title: string
  notes?: string | null
  startAt: number | null
  priority: Priority
  itemType?: ItemType
  reminderAt?: number | null
  recurrenceRule?: RecurrenceRule
  /** Read by create only. */
  allDay?: boolean
}

/** One row of `reminders`. */
export interface Reminder {
  id: string
  item_id: string
  remind_at: number
  offset_minutes: number | null
  status: 'pending' | 'fired' | 'snoozed' | 'cancelled' | 'missed'
  fired_at: number | null
  created_at: number
  updated_at: number
}

/** A reminder that has come due. In preview mode `id` is the item's id. */
export interface DueReminder {
  id: string
  itemId: string
  title: string
  remindAt: number
}

export const ITEM_NOT_FOUND = '事项不存在或已经被删除'
export const PREVIEW_ITEMS_KEY = 'quillharbor.preview.items.v1'

/** The statements the repository sends, exactly as sent. */
export const ITEMS_SQL = {
  list:
    'SELECT i.*, (SELECT r.remind_at FROM reminders r WHERE r.item_id = i.id AND r.status = \'pending\' ' +
    'ORDER BY r.remind_at ASC LIMIT 1) AS reminder_at FROM items i WHERE i.status != $1 ' +
    'ORDER BY COALESCE(i.start_at, i.due_at) ASC, i.created_at DESC',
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

type ItemRow = Record<string, SqlValue>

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

function storedRule(rule: RecurrenceRule): string | null {
  return rule === 'none' ? null : rule
}

function trimmedNotes(notes: string | null | undefined): string | null {
  const text = (notes ?? '').trim()
  return text === '' ? null : text
}

function resolvedTimeZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone
}

/** The lead of a reminder before the start, in whole minutes; a reminder after the start has none. */
function leadMinutes(startAt: number | null, reminderAt: number): number {
  const start = startAt ?? reminderAt
  return Math.max(0, Math.round((start - reminderAt) / 60_000))
}

function buildItem(input: WorkItemInput, now: number): WorkItem {
  const itemType = input.itemType ?? 'task'
  return {
    id: crypto.randomUUID(),
    itemType,
    title: input.title.trim(),
    notes: trimmedNotes(input.notes),
    startAt: input.startAt,
    endAt: null,
    dueAt: itemType === 'event' ? null : input.startAt,
    allDay: input.allDay ?? false,
    timezone: resolvedTimeZone(),
    priority: input.priority,
    status: 'pending',
    completedAt: null,
    reminderAt: input.reminderAt ?? null,
    recurrenceRule: input.recurrenceRule ?? 'none',
    createdAt: now,
    updatedAt: now,
  }
}

function changedItem(found: WorkItem, input: WorkItemInput, now: number): WorkItem {
  const itemType = input.itemType ?? 'task'
  return {
    ...found,
    itemType,
    title: input.title.trim(),
    notes: trimmedNotes(input.notes),
    startAt: input.startAt,
    dueAt: itemType === 'event' ? null : input.startAt,
    priority: input.priority,
    reminderAt: input.reminderAt ?? null,
    recurrenceRule: input.recurrenceRule ?? 'none',
    updatedAt: now,
  }
}

function missingItem(): Error {
  return new Error(ITEM_NOT_FOUND)
}

// Writes that belong to one item wait for each other. Without this, two
// reminder changes of one item could each cancel before either inserts and
// leave the item with two pending reminders.
const itemQueues = new Map<string, Promise<unknown>>()

function queuedFor<T>(itemId: string, work: () => Promise<T>): Promise<T> {
  const before = itemQueues.get(itemId) ?? Promise.resolve()
  const result = before.then(work, work)
  const tail = result.catch(() => {})
  itemQueues.set(itemId, tail)
  void tail.then(() => {
    if (itemQueues.get(itemId) === tail) {
      itemQueues.delete(itemId)
    }
  })
  return result
}

let database: Promise<SqlDatabase> | null = null

function db(): Promise<SqlDatabase> {
  if (database === null) {
    const opening = openDatabase()
    database = opening
    // A failed open is not kept, so the next operation tries again.
    opening.catch(() => {
      if (database === opening) {
        database = null
      }
    })
  }
  return database
}

const desktop = {
  async list(): Promise<WorkItem[]> {
    const rows = await (await db()).select<ItemRow>(ITEMS_SQL.list, ['cancelled'])
    return rows.map(rowToItem)
  },

  async create(input: WorkItemInput): Promise<WorkItem> {
    const now = Date.now()
    const item = buildItem(input, now)
    const handle = await db()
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
    const found = (await desktop.list()).find((item) => item.id === input.id)
    if (found === undefined) {
      throw missingItem()
    }
    const item = changedItem(found, input, Date.now())
    await (await db()).execute(ITEMS_SQL.updateItem, [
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
    await desktop.setReminder(item.id, item.reminderAt)
    return item
  },

  async setCompleted(id: string, completed: boolean): Promise<void> {
    const now = Date.now()
    const handle = await db()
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
    const handle = await db()
    await handle.execute(ITEMS_SQL.cancelReminders, [now, id])
    if (time !== null) {
      await handle.execute(ITEMS_SQL.insertReminder, [crypto.randomUUID(), id, time, now])
    }
  },

  async dueReminders(at: number): Promise<DueReminder[]> {
    return (await db()).select<DueReminder>(ITEMS_SQL.dueReminders, [at])
  },

  async markReminderFired(reminderId: string): Promise<void> {
    await (await db()).execute(ITEMS_SQL.markFired, [Date.now(), reminderId])
  },

  async remove(id: string): Promise<void> {
    await (await db()).execute(ITEMS_SQL.remove, [id])
  },
}

// Browser preview: the same records in local storage, the reminder kept on
// the record itself.
const preview = {
  read(): WorkItem[] {
    const stored = localStorage.getItem(PREVIEW_ITEMS_KEY)
    const items = (stored === null ? [] : JSON.parse(stored)) as WorkItem[]
    return items.map((item) => ({ ...item, recurrenceRule: item.recurrenceRule ?? 'none' }))
  },

  write(items: WorkItem[]): void {
    localStorage.setItem(PREVIEW_ITEMS_KEY, JSON.stringify(items))
  },

  change(id: string, patch: (item: WorkItem) => WorkItem): void {
    const items = preview.read()
    preview.write(items.map((item) => (item.id === id ? patch(item) : item)))
  },

  async list(): Promise<WorkItem[]> {
    return preview.read()
  },

  async create(input: WorkItemInput): Promise<WorkItem> {
    const items = preview.read()
    const item = buildItem(input, Date.now())
    preview.write([...items, item])
    return item
  },

  async update(input: WorkItemInput & { id: string }): Promise<WorkItem> {
    const items = preview.read()
    const found = items.find((item) => item.id === input.id)
    if (found === undefined) {
      throw missingItem()
    }
    const item = changedItem(found, input, Date.now())
    preview.write(items.map((each) => (each.id === item.id ? item : each)))
    return item
  },

  async setCompleted(id: string, completed: boolean): Promise<void> {
    const now = Date.now()
    preview.change(id, (item) =>
      completed
        ? { ...item, status: 'completed', completedAt: now, reminderAt: null, updatedAt: now }
        : { ...item, status: 'pending', completedAt: null, updatedAt: now },
    )
  },

  async setReminder(id: string, time: number | null): Promise<void> {
    const now = Date.now()
    preview.change(id, (item) => ({ ...item, reminderAt: time, updatedAt: now }))
  },

  async dueReminders(at: number): Promise<DueReminder[]> {
    return preview
      .read()
      .filter((item) => item.status === 'pending' && item.reminderAt !== null && item.reminderAt <= at)
      .map((item) => ({ id: item.id, itemId: item.id, title: item.title, remindAt: item.reminderAt as number }))
  },

  async markReminderFired(itemId: string): Promise<void> {
    const now = Date.now()
    preview.change(itemId, (item) => ({ ...item, reminderAt: null, updatedAt: now }))
  },

  async remove(id: string): Promise<void> {
    preview.write(preview.read().filter((item) => item.id !== id))
  },
}

function store() {
  return isDesktopShell() ? desktop : preview
}

/**
 * The page's one service for the tables `items` and `reminders`. Every
 * failure is the failing step's own rejection (the SQL service's plain text,
 * or an Error for an unknown item).
 */
export const itemsRepository = {
  /** Every item that is not cancelled: by start (items without one first), then newest first. */
  list(): Promise<WorkItem[]> {
    return store().list()
  },

  create(input: WorkItemInput): Promise<WorkItem> {
    return store().create(input)
  },

  /** Rejects with "事项不存在或已经被删除" before any write when the item is not listed. */
  update(input: WorkItemInput & { id: string }): Promise<WorkItem> {
    const target = store()
    return queuedFor(input.id, () => target.update(input))
  },

  setCompleted(id: string, completed: boolean): Promise<void> {
    const target = store()
    return queuedFor(id, () => target.setCompleted(id, completed))
  },

  /** Replaces the item's pending reminder; null leaves it without one. */
  setReminder(id: string, time: number | null): Promise<void> {
    const target = store()
    return queuedFor(id, () => target.setReminder(id, time))
  },

  /** Pending reminders of pending items due at `at`, earliest first. */
  dueReminders(at: number = Date.now()): Promise<DueReminder[]> {
    return store().dueReminders(at)
  },

  markReminderFired(reminderId: string, itemId: string): Promise<void> {
    const target = store()
    return queuedFor(itemId, () =>
      target === desktop ? desktop.markReminderFired(reminderId) : preview.markReminderFired(itemId),
    )
  },

  /** The item's reminders go with it; focus sessions that named it keep their record without the link. */
  remove(id: string): Promise<void> {
    const target = store()
    return queuedFor(id, () => target.remove(id))
  },
}

