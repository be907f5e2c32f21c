// A long list draws only the cards in view and a few either side; spacers above and below
// stand for the rest, so 100,000 items cost what a screenful costs. Cards differ in height
// (notes, a repeat line, a narrow window), so each drawn card's height is measured and kept
// by item id; cards never drawn count at the average so far. The positions come from a
// Fenwick tree over those heights: a measurement or a scroll costs a logarithm, and only a
// new list rebuilds it.
import { computed, onBeforeUnmount, onMounted, onUpdated, ref, shallowRef, watch, type Ref } from 'vue'

/**
 * Lists of up to this many cards are drawn whole. A few screenfuls: a busy day's timeline on
 * the dashboard beyond it is drawn in a window too, as its cards cost what the task list's do.
 */
export const VIRTUAL_FROM = 50
/** Cards drawn beyond each edge of the view, so a quick scroll or Tab meets no gap. */
export const OVERSCAN = 8
/** The height of a card and the gap after it, before any card was measured. */
export const ESTIMATED_PITCH = 50

/** Sums of a changing list of numbers, with a search for the index at a given sum. */
export class PitchTree {
  private tree: Float64Array
  private values: Float64Array

  constructor(values: ArrayLike<number>) {
    const n = values.length
    this.values = Float64Array.from(values)
    this.tree = new Float64Array(n + 1)
    for (let i = 0; i < n; i++) this.tree[i + 1] = this.values[i]
    // Linear build: each node hands its sum to its parent once.
    for (let i = 1; i <= n; i++) {
      const parent = i + (i & -i)
      if (parent <= n) this.tree[parent] += this.tree[i]
    }
  }

  get length(): number {
    return this.values.length
  }

  get(index: number): number {
    return this.values[index]
  }

  set(index: number, value: number): void {
    const delta = value - this.values[index]
    if (delta === 0) return
    this.values[index] = value
    for (let i = index + 1; i < this.tree.length; i += i & -i) this.tree[i] += delta
  }

  /** The sum of the first `count` values: where card `count` starts. */
  offset(count: number): number {
    let sum = 0
    for (let i = Math.min(count, this.values.length); i > 0; i -= i & -i) sum += this.tree[i]
    return sum
  }

  total(): number {
    return this.offset(this.values.length)
  }

  /** The index of the card that covers `position` (the last one past the end). */
  indexAt(position: number): number {
    const n = this.values.length
    if (n === 0) return 0
    let index = 0
    let rest = position
    let step = 1
    while (step * 2 <= n) step *= 2
    for (; step > 0; step >>= 1) {
      const next = index + step
      if (next <= n && this.tree[next] <= rest) {
        index = next
        rest -= this.tree[next]
      }
    }
    return Math.min(index, n - 1)
  }
}

function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY
    if (overflow === 'auto' || overflow === 'scroll') return node
  }
  return null
}

export interface VirtualList<T> {
  /** The cards to draw, in the list's order. */
  drawn: Readonly<Ref<readonly T[]>>
  /** Whether the list is long enough to be drawn in a window. */
  virtual: Readonly<Ref<boolean>>
  /** Room above and below the drawn cards, in pixels. */
  before: Readonly<Ref<number>>
  after: Readonly<Ref<number>>
}

export function useVirtualList<T extends { id: string }>(
  items: () => readonly T[],
  list: Readonly<Ref<HTMLElement | null>>,
): VirtualList<T> {
  const heights = new Map<string, number>()
  let measuredSum = 0
  let measuredCount = 0
  let tree = new PitchTree([])
  // The average the cards never drawn were last counted at.
  let guessed = ESTIMATED_PITCH
  // Bumped whenever the tree changes, which the tree itself cannot tell Vue.
  const version = ref(0)
  const view = shallowRef({ top: 0, height: 0 })
  let container: HTMLElement | null = null
  let width = -1

  const virtual = computed(() => items().length > VIRTUAL_FROM)
  const average = () => (measuredCount > 0 ? measuredSum / measuredCount : ESTIMATED_PITCH)

  function rebuild(): void {
    const all = items()
    if (all.length <= VIRTUAL_FROM) {
      tree = new PitchTree([])
    } else {
      const guess = average()
      guessed = guess
      const pitches = new Float64Array(all.length)
      for (let i = 0; i < all.length; i++) pitches[i] = heights.get(all[i].id) ?? guess
      tree = new PitchTree(pitches)
    }
    version.value++
  }

  watch(items, rebuild, { immediate: true })

  function viewport(): { top: number; height: number } {
    const element = list.value
    if (!element) return view.value
    const scroller = container
    const box = element.getBoundingClientRect()
    if (scroller) {
      const frame = scroller.getBoundingClientRect()
      const height = scroller.clientHeight || window.innerHeight
      return { top: frame.top - box.top, height }
    }
    return { top: -box.top, height: window.innerHeight }
  }

  function follow(): void {
    const next = viewport()
    const current = view.value
    if (Math.abs(next.top - current.top) >= 1 || next.height !== current.height) view.value = next
  }

  const range = computed(() => {
    version.value
    const count = items().length
    if (count <= VIRTUAL_FROM) return { first: 0, last: count }
    const { top, height } = view.value
    // Before the first layout there is no height; a screenful of the window is the guess.
    const shown = height > 0 ? height : window.innerHeight || 800
    const first = Math.max(0, tree.indexAt(Math.max(0, top)) - OVERSCAN)
    const last = Math.min(count, tree.indexAt(Math.max(0, top + shown)) + 1 + OVERSCAN)
    return { first, last }
  })

  const drawn = computed(() => {
    const all = items()
    const { first, last } = range.value
    return first === 0 && last >= all.length ? all : all.slice(first, last)
  })
  const before = computed(() => {
    version.value
    return virtual.value ? tree.offset(range.value.first) : 0
  })
  const after = computed(() => {
    version.value
    return virtual.value ? Math.max(0, tree.total() - tree.offset(range.value.last)) : 0
  })

  function measure(): void {
    const element = list.value
    if (!element || !virtual.value) return
    const cards = element.children
    if (cards.length === 0) return
    const gap = parseFloat(getComputedStyle(element).rowGap) || 0
    const { first } = range.value
    const all = items()
    let changed = false
    for (let k = 0; k < cards.length; k++) {
      const height = (cards[k] as HTMLElement).getBoundingClientRect().height
      const item = all[first + k]
      // No layout (a hidden list): nothing to learn.
      if (!item || height <= 0) continue
      const pitch = height + gap
      const known = heights.get(item.id)
      if (known === undefined) {
        measuredSum += pitch
        measuredCount++
      } else {
        measuredSum += pitch - known
      }
      heights.set(item.id, pitch)
      if (Math.abs(tree.get(first + k) - pitch) >= 0.5) {
        tree.set(first + k, pitch)
        changed = true
      }
    }
    // The cards not drawn yet stand in at the average: when it has moved, they move with it,
    // or the room below would be off by the difference times the rest of the list.
    if (Math.abs(average() - guessed) > guessed * 0.05) {
      rebuild()
    } else if (changed) {
      version.value++
    }
  }

  let resizes: ResizeObserver | null = null
  let scrolled: HTMLElement | Window | null = null
  const onScroll = () => follow()

  function detach(): void {
    scrolled?.removeEventListener('scroll', onScroll)
    scrolled = null
    resizes?.disconnect()
    resizes = null
  }

  // The list element comes and goes with the empty state; the listeners follow it.
  function attach(element: HTMLElement | null): void {
    detach()
    if (!element) return
    container = scrollParent(element)
    scrolled = container ?? window
    scrolled.addEventListener('scroll', onScroll, { passive: true })
    if (typeof ResizeObserver === 'function') {
      width = -1
      resizes = new ResizeObserver(() => {
        const now = element.clientWidth
        if (width >= 0 && now !== width) {
          // A new width wraps the cards anew: what was measured no longer holds.
          heights.clear()
          measuredSum = 0
          measuredCount = 0
          rebuild()
        }
        width = now
        follow()
      })
      resizes.observe(element)
      if (container) resizes.observe(container)
    }
    follow()
    measure()
  }

  watch(list, attach, { flush: 'post' })
  onMounted(() => attach(list.value))
  onUpdated(measure)
  onBeforeUnmount(detach)

  return { drawn, virtual, before, after }
}
