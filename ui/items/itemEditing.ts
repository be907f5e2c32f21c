// What the item pages do with the editor and with the list's buttons. The
// pages show nothing for a failed action: the list simply keeps showing the
// stored state. The failure is still recorded for the diagnostics.
import { ref } from 'vue'
import type { WorkItem } from '../data/itemsRepository'
import { reportPageFailure } from '../common/pageFailures'
import type { ComposedItem } from './itemForm'
import { useItemsStore } from './itemsStore'

type ItemsStore = ReturnType<typeof useItemsStore>

const QUICK_LEAD_MS = 600_000
const QUICK_SOON_MS = 5_000

/**
 * The list's bell: off when the item has a reminder, else 10 minutes before
 * its start, but never sooner than 5 seconds from now; an item without a
 * start is reminded 10 minutes from now.
 */
export function quickReminderTime(item: WorkItem, now: number): number | null {
  if (item.reminderAt != null) {
    return null
  }
  if (item.startAt == null) {
    return now + QUICK_LEAD_MS
  }
  return Math.max(now + QUICK_SOON_MS, item.startAt - QUICK_LEAD_MS)
}

export function toggleQuickReminder(store: Pick<ItemsStore, 'setReminder'>, item: WorkItem, now = Date.now()) {
  return store.setReminder(item, quickReminderTime(item, now))
}

// The store ignores a second completion or reminder change of an item while
// the first is under way, so a double click changes nothing twice.
async function act(context: string, action: () => Promise<unknown>): Promise<void> {
  try {
    await action()
  } catch (failure) {
    reportPageFailure(context, failure)
  }
}

/** The editor and list handling that the dashboard, the task list and the calendar share. */
export function useItemEditing() {
  const store = useItemsStore()
  const editorOpen = ref(false)
  const editingItem = ref<WorkItem | null>(null)
  const initialDate = ref<string | undefined>(undefined)
  // Each opening gets its own number, so a save that settles after the user
  // closed this editor and opened another one cannot close the newer one.
  let opening = 0

  function openNew(date?: string) {
    opening++
    editingItem.value = null
    initialDate.value = date
    editorOpen.value = true
  }

  function openEdit(item: WorkItem) {
    opening++
    editingItem.value = item
    initialDate.value = undefined
    editorOpen.value = true
  }

  function closeEditor() {
    opening++
    editorOpen.value = false
    editingItem.value = null
  }

  /** Settles when the save has been carried out or has failed; the editor stays busy until then. */
  async function saveComposedItem(input: ComposedItem): Promise<void> {
    const ownOpening = opening
    const editing = editingItem.value
    try {
      if (editing) {
        await store.update({ ...input, id: editing.id })
      } else {
        await store.create(input)
      }
    } catch (failure) {
      // The editor stays open with what the user typed.
      reportPageFailure('无法保存事项', failure)
      return
    }
    if (ownOpening === opening) {
      closeEditor()
    }
  }

  const listHandlers = {
    onToggle: (item: WorkItem) => act('无法更新事项状态', () => store.toggle(item)),
    onRemove: (item: WorkItem) => act('无法删除事项', () => store.remove(item.id)),
    onReminder: (item: WorkItem) => act('无法更改提醒', () => toggleQuickReminder(store, item)),
    onEdit: (item: WorkItem) => openEdit(item),
  }

  return { store, editorOpen, editingItem, initialDate, openNew, openEdit, closeEditor, saveComposedItem, listHandlers }
}
