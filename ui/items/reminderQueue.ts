import { defineStore } from 'pinia'
import { markRaw, ref } from 'vue'
import type { DueReminder } from '../data/itemsRepository'
import { setReminderAttention } from '../platform/window'
import { reportPageFailure } from '../common/pageFailures'
import { useItemsStore } from './itemsStore'

export const SNOOZE_MINUTES = [5, 10, 30] as const
export type SnoozeMinutes = (typeof SNOOZE_MINUTES)[number]

function isDueReminder(value: unknown): value is DueReminder {
  const candidate = value as Partial<DueReminder> | null
  return typeof candidate === 'object' && candidate !== null && typeof candidate.itemId === 'string'
}

/**
 * The in-page reminder prompt's state: the reminder shown and those waiting,
 * in delivery order. The window stays in attention mode while one is shown.
 */
export function createReminderQueue() {
  const shown = ref<DueReminder | null>(null)
  const waiting = ref<DueReminder[]>([])
  /** A button's action is under way; the prompt takes no other until it ends. */
  const acting = ref(false)

  function onReminderEvent(event: Event): void {
    const reminder = (event as CustomEvent<unknown>).detail
    if (!isDueReminder(reminder)) {
      return
    }
    useItemsStore().markReminderDelivered(reminder.itemId)
    waiting.value.push(reminder)
    if (shown.value === null) {
      shown.value = waiting.value.shift() ?? null
      setReminderAttention(true)
    }
  }

  function showNextReminder(): void {
    shown.value = waiting.value.shift() ?? null
    setReminderAttention(shown.value !== null)
  }

  // One action at a time: a second click while the first is under way must
  // not move past a reminder whose action may still fail.
  async function act(context: string, work: (reminder: DueReminder) => Promise<void>): Promise<void> {
    const reminder = shown.value
    if (reminder === null || acting.value) {
      return
    }
    acting.value = true
    try {
      await work(reminder)
      showNextReminder()
    } catch (failure) {
      // The prompt stays on this reminder so the user can try again.
      reportPageFailure(context, failure)
    } finally {
      acting.value = false
    }
  }

  function closeReminder(): void {
    if (!acting.value && shown.value !== null) {
      showNextReminder()
    }
  }

  /** Completes the item (a repeating one gets its next occurrence), then shows the next reminder. */
  function completeFromReminder(): Promise<void> {
    return act('无法完成提醒的事项', async (reminder) => {
      const store = useItemsStore()
      const item = store.records.find((record) => record.id === reminder.itemId)
      if (item !== undefined && item.status !== 'completed') {
        await store.toggle(item)
      }
    })
  }

  /** Reminds again N minutes from now, replacing any pending reminder of the item. */
  function snoozeReminder(minutes: SnoozeMinutes): Promise<void> {
    return act('无法稍后提醒', async (reminder) => {
      const store = useItemsStore()
      const item = store.records.find((record) => record.id === reminder.itemId)
      if (item !== undefined) {
        await store.setReminder(item, Date.now() + minutes * 60_000)
      }
    })
  }

  /** Drops every reminder and lets the window go; for when the shell is taken down. */
  function clear(): void {
    waiting.value = []
    shown.value = null
    setReminderAttention(false)
  }

  return {
    shown,
    waiting,
    acting,
    onReminderEvent,
    showNextReminder,
    closeReminder,
    completeFromReminder,
    snoozeReminder,
    clear,
  }
}

export type ReminderQueue = ReturnType<typeof createReminderQueue>

/**
 * The page's one reminder queue. `hydrate` lets go of a window kept above by a page loaded
 * again while a prompt was shown; `dispose` drops what waits and lets the window go when the
 * shell is taken down. Kept raw: the prompt reads its refs.
 */
export const useReminderQueue = defineStore('reminderQueue', () => {
  const queue = markRaw(createReminderQueue())
  return { queue, hydrate: queue.clear, dispose: queue.clear }
})
