// Drawing a long list at once holds the page for seconds: each card is a few dozen elements.
// The first screenfuls are drawn at once and the rest appended a chunk at a time while the
// page is idle, so the list shows early and input gets in between the chunks.
import { computed, onBeforeUnmount, ref, watch, type Ref } from 'vue'

/** Cards drawn at once: several screenfuls, so even a quick scroll meets no gap. */
export const FIRST_CHUNK = 120
/** Cards appended per idle turn afterwards. */
export const CHUNK = 100

// WebKitGTK has no requestIdleCallback. There each chunk waits for the next frame and runs
// right after it: a bare zero timeout would run several chunks before the page gets to
// render, and hold input for as long.
function whenIdle(callback: () => void): () => void {
  if (typeof requestIdleCallback === 'function') {
    const handle = requestIdleCallback(callback, { timeout: 200 })
    return () => cancelIdleCallback(handle)
  }
  let timer: ReturnType<typeof setTimeout> | undefined
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(callback, 0)
  })
  return () => {
    cancelAnimationFrame(frame)
    clearTimeout(timer)
  }
}

/**
 * How many of `next` to draw after the list changed from `previous`, of which `drawn` were
 * drawn: the cards already there stay (no blank list, no lost scroll position), but no more
 * than a first chunk of new ones is drawn at once, as a new filter or search brings mostly
 * new ones.
 */
function keptCount(next: readonly { id: string }[], previous: readonly { id: string }[], drawn: number): number {
  const there = new Set(previous.slice(0, drawn).map((item) => item.id))
  const limit = Math.min(next.length, Math.max(drawn, FIRST_CHUNK))
  let fresh = 0
  let count = 0
  while (count < limit && (there.has(next[count].id) || ++fresh <= FIRST_CHUNK)) {
    count++
  }
  return count
}

/** The leading part of `items` to draw now; it grows to the whole list in idle turns. */
export function useProgressiveList<T extends { id: string }>(items: () => readonly T[]): Ref<readonly T[]> {
  const drawn = ref(0)
  let cancel: (() => void) | null = null

  function drawMore() {
    if (cancel !== null || drawn.value >= items().length) return
    cancel = whenIdle(() => {
      cancel = null
      drawn.value = Math.min(items().length, drawn.value + CHUNK)
      drawMore()
    })
  }

  watch(
    items,
    (next, previous) => {
      drawn.value = keptCount(next, previous ?? [], drawn.value)
      drawMore()
    },
    { immediate: true },
  )
  onBeforeUnmount(() => cancel?.())

  return computed(() => {
    const all = items()
    return drawn.value >= all.length ? all : all.slice(0, drawn.value)
  })
}
