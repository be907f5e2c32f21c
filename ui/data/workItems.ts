// The records of the tables `items` and `reminders` as the page holds them, and the rules by
// which a new or changed item is made; both adapters of the items repository share them.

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

function trimmedNotes(notes: string | null | undefined): string | null {
  const text = (notes ?? '').trim()
  return text === '' ? null : text
}

function resolvedTimeZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone
}

export function buildItem(input: WorkItemInput, now: number): WorkItem {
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

export function changedItem(found: WorkItem, input: WorkItemInput, now: number): WorkItem {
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

export function missingItem(): Error {
  return new Error(ITEM_NOT_FOUND)
}
