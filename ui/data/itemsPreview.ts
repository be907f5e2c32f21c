import { previewRecords } from './repository'
import { buildItem, changedItem, missingItem, type DueReminder, type WorkItem, type WorkItemInput } from './workItems'

export const PREVIEW_ITEMS_KEY = 'quillharbor.preview.items.v1'

const records = previewRecords<WorkItem>(PREVIEW_ITEMS_KEY)

/** The items repository in browser preview: the same records in local storage, the reminder kept on the record. */
export const itemsPreview = {
  read(): WorkItem[] {
    return records.read().map((item) => ({ ...item, recurrenceRule: item.recurrenceRule ?? 'none' }))
  },

  write(items: WorkItem[]): void {
    records.write(items)
  },

  change(id: string, patch: (item: WorkItem) => WorkItem): void {
    const items = itemsPreview.read()
    itemsPreview.write(items.map((item) => (item.id === id ? patch(item) : item)))
  },

  async list(): Promise<WorkItem[]> {
    return itemsPreview.read()
  },

  /** Local storage answers the whole list at once: no first window. */
  async firstWindow(): Promise<WorkItem[] | null> {
    return null
  },

  async create(input: WorkItemInput): Promise<WorkItem> {
    const items = itemsPreview.read()
    const item = buildItem(input, Date.now())
    itemsPreview.write([...items, item])
    return item
  },

  async update(input: WorkItemInput & { id: string }): Promise<WorkItem> {
    const items = itemsPreview.read()
    const found = items.find((item) => item.id === input.id)
    if (found === undefined) {
      throw missingItem()
    }
    const item = changedItem(found, input, Date.now())
    itemsPreview.write(items.map((each) => (each.id === item.id ? item : each)))
    return item
  },

  async setCompleted(id: string, completed: boolean): Promise<void> {
    const now = Date.now()
    itemsPreview.change(id, (item) =>
      completed
        ? { ...item, status: 'completed', completedAt: now, reminderAt: null, updatedAt: now }
        : { ...item, status: 'pending', completedAt: null, updatedAt: now },
    )
  },

  async completeWithFollowUp(id: string, followUp: WorkItemInput): Promise<WorkItem> {
    const now = Date.now()
    const next = buildItem(followUp, now)
    const items = itemsPreview.read().map((item): WorkItem =>
      item.id === id ? { ...item, status: 'completed', completedAt: now, reminderAt: null, updatedAt: now } : item,
    )
    itemsPreview.write([...items, next])
    return next
  },

  async setReminder(id: string, time: number | null): Promise<void> {
    const now = Date.now()
    itemsPreview.change(id, (item) => ({ ...item, reminderAt: time, updatedAt: now }))
  },

  async dueReminders(at: number): Promise<DueReminder[]> {
    return itemsPreview
      .read()
      .filter((item) => item.status === 'pending' && item.reminderAt !== null && item.reminderAt <= at)
      .map((item) => ({ id: item.id, itemId: item.id, title: item.title, remindAt: item.reminderAt as number }))
  },

  async markReminderFired(itemId: string): Promise<void> {
    const now = Date.now()
    itemsPreview.change(itemId, (item) => ({ ...item, reminderAt: null, updatedAt: now }))
  },

  async remove(id: string): Promise<void> {
    itemsPreview.write(itemsPreview.read().filter((item) => item.id !== id))
  },
}
