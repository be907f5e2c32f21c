import { itemsDesktop } from './itemsDesktop'
import { itemsPreview } from './itemsPreview'
import { pickAdapter } from './repository'
import type { DueReminder, WorkItem, WorkItemInput } from './workItems'

export { ITEMS_SQL, rowToItem } from './itemsStatements'
export { PREVIEW_ITEMS_KEY } from './itemsPreview'
export { ITEM_NOT_FOUND } from './workItems'
export type { DueReminder, ItemStatus, ItemType, Priority, RecurrenceRule, Reminder, WorkItem, WorkItemInput } from './workItems'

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

function adapter() {
  return pickAdapter(itemsDesktop, itemsPreview)
}

/**
 * The page's one service for the tables `items` and `reminders`. Every
 * failure is the failing step's own rejection (the SQL service's plain text,
 * or an Error for an unknown item).
 */
export const itemsRepository = {
  /** Every item that is not cancelled: by start (items without one first), then newest first. */
  list(): Promise<WorkItem[]> {
    return adapter().list()
  },

  /**
   * The first rows of `list` for a quick first paint, in its order: its first `rows`, every
   * item of the day [start, end), and the first `upcoming` pending items from `end` on. Null
   * where the whole list is as quick to read (the browser preview).
   */
  firstWindow(day: { start: number; end: number }, sizes: { rows: number; upcoming: number }): Promise<WorkItem[] | null> {
    return adapter().firstWindow(day, sizes)
  },

  create(input: WorkItemInput): Promise<WorkItem> {
    return adapter().create(input)
  },

  /** Rejects with "事项不存在或已经被删除" before any write when the item is not listed. */
  update(input: WorkItemInput & { id: string }): Promise<WorkItem> {
    const target = adapter()
    return queuedFor(input.id, () => target.update(input))
  },

  setCompleted(id: string, completed: boolean): Promise<void> {
    const target = adapter()
    return queuedFor(id, () => target.setCompleted(id, completed))
  },

  /** Completes a repeating item and makes its next occurrence in one write: both land or neither. */
  completeWithFollowUp(id: string, followUp: WorkItemInput): Promise<WorkItem> {
    const target = adapter()
    return queuedFor(id, () => target.completeWithFollowUp(id, followUp))
  },

  /** Replaces the item's pending reminder; null leaves it without one. */
  setReminder(id: string, time: number | null): Promise<void> {
    const target = adapter()
    return queuedFor(id, () => target.setReminder(id, time))
  },

  /** Pending reminders of pending items due at `at`, earliest first. */
  dueReminders(at: number = Date.now()): Promise<DueReminder[]> {
    return adapter().dueReminders(at)
  },

  markReminderFired(reminderId: string, itemId: string): Promise<void> {
    const target = adapter()
    return queuedFor(itemId, () =>
      target === itemsDesktop ? itemsDesktop.markReminderFired(reminderId) : itemsPreview.markReminderFired(itemId),
    )
  },

  /** The item's reminders go with it; focus sessions that named it keep their record without the link. */
  remove(id: string): Promise<void> {
    const target = adapter()
    return queuedFor(id, () => target.remove(id))
  },
}
