// For the item pages' tests: the pages run against the real store and the
// repositories' browser preview mode, so their records are in local storage.
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, RouterView } from 'vue-router'
import { PREVIEW_SESSIONS_KEY, type PomodoroSession } from '../data/focusSessionsRepository'
import { PREVIEW_ITEMS_KEY, type WorkItem } from '../data/itemsRepository'
import { createAppRouter, MAIN_CONTENT_ID } from '../shell/router'
import { makeItem } from './workItems'
import { useItemsStore } from '../items/itemsStore'

export { makeItem }

export function seedItems(items: WorkItem[]) {
  localStorage.setItem(PREVIEW_ITEMS_KEY, JSON.stringify(items))
}

export function storedItems(): WorkItem[] {
  return JSON.parse(localStorage.getItem(PREVIEW_ITEMS_KEY) ?? '[]')
}

export function seedSessions(sessions: PomodoroSession[]) {
  localStorage.setItem(PREVIEW_SESSIONS_KEY, JSON.stringify(sessions))
}

export function storedSessions(): PomodoroSession[] {
  return JSON.parse(localStorage.getItem(PREVIEW_SESSIONS_KEY) ?? '[]')
}

// The shell's main area around the routed view, with the app's own router.
const Host = defineComponent(() => () => h('main', { id: MAIN_CONTENT_ID, tabindex: -1 }, [h(RouterView)]))

/** Waits for the next animation frame, also under fake timers that fake the frames. */
export async function nextFrame() {
  const frame = new Promise((resolve) => requestAnimationFrame(resolve))
  if (vi.isFakeTimers()) {
    vi.advanceTimersToNextFrame()
  }
  await frame
}

/** Mounts the app's routes at `path` after the items are loaded, or while they load (`loaded` then settles). */
export async function mountPage(path: string, options: { whileLoading?: boolean } = {}) {
  const pinia = createPinia()
  setActivePinia(pinia)
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  const store = useItemsStore()
  const loaded = store.initialize()
  if (!options.whileLoading) await loaded
  const wrapper = mount(Host, {
    global: { plugins: [pinia, router], stubs: { teleport: true } },
    attachTo: document.body,
  })
  await flushPromises()
  // The shell's focus step after the navigation.
  await nextFrame()
  return { wrapper, router, store, loaded }
}
