// A pending task with every field set, for tests that need WorkItem records.
import type { WorkItem } from '../data/itemsRepository'

export function makeItem(id: string, fields: Partial<WorkItem> = {}): WorkItem {
  return {
    id,
    itemType: 'task',
    title: id,
    notes: null,
    startAt: null,
    endAt: null,
    dueAt: null,
    allDay: false,
    timezone: 'Asia/Shanghai',
    priority: 'medium',
    status: 'pending',
    completedAt: null,
    reminderAt: null,
    recurrenceRule: 'none',
    createdAt: 0,
    updatedAt: 0,
    ...fields,
  }
}
