// A long list draws only the cards in view and a few either side; spacers above and below
// stand for the rest, so 100,000 items cost what a screenful costs. A grid of cards is a list
// of rows, as many cards a row as the grid has columns. Rows differ in height (notes, a repeat
// line, account buttons, a narrow window), so each drawn row's height is measured and kept by
// the id of its first card; rows never drawn count at the average so far. The positions come
// from a Fenwick tree over those heights: a measurement or a scroll costs a logarithm, and
// only a new list rebuilds it. A card that holds the focus stays drawn, in its own place, when
// the scroll takes its row out of the window, so the focus is never dropped to the page.
import {
  computed,
  nextTick,
  onBeforeUnmount,
  onMounted,
  onUpdated,
  ref,
  shallowRef,
  watch,
  type CSSProperties,
  type Ref,
} from 'vue'

/**
 * Lists of up to this many cards are drawn whole. A few screenfuls: a busy day's timeline on
 * the dashboard beyond it is drawn in a window too, as its cards cost what the task list's do.
 */
export const VIRTUAL_FROM = 50
/**
 * Cards drawn beyond each edge of the view, so a quick scroll or Tab meets no gap. They come
 * from the frame after the one that first shows the list: on the way to that first paint each
 * would cost its style and layout, and none of them is seen before a scroll.
 */
export const OVERSCAN = 8
/** The height of a row and the gap after it, before any row was measured. */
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

/** The columns of a grid as laid out (its resolved track list); 1 for anything else. */
export function gridColumns(element: HTMLElement): number {
  const tracks = getComputedStyle(element).gridTemplateColumns
  if (!tracks || tracks === 'none') return 1
  return Math.max(1, tracks.trim().split(/\s+/).length)
}

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea, [tabindex]:not([tabindex="-1"])'

export interface VirtualListOptions {
  /** The list is a grid: its columns, read when it is attached and when its width changes. */
  columns?: (list: HTMLElement) => number
}

export interface VirtualList<T> {
  /** The cards to draw, in the list's order (a kept focused card included, in its place). */
  drawn: Readonly<Ref<readonly T[]>>
  /** Whether the list is long enough to be drawn in a window. */
  virtual: Readonly<Ref<boolean>>
  /** Room above and below the drawn cards, in pixels. */
  before: Readonly<Ref<number>>
  after: Readonly<Ref<number>>
  /** Where a card outside the window is drawn: only the focused card has a place of its own. */
  placeOf: (item: T) => CSSProperties | undefined
}

export function useVirtualList<T extends { id: string }>(
  items: () => readonly T[],
  list: Readonly<Ref<HTMLElement | null>>,
  options: VirtualListOptions = {},
): VirtualList<T> {
  const heights = new Map<string, number>()
  let measuredSum = 0
  let measuredCount = 0
  let tree = new PitchTree([])
  // The average the rows never drawn were last counted at.
  let guessed = ESTIMATED_PITCH
  // Bumped whenever the tree changes, which the tree itself cannot tell Vue.
  const version = ref(0)
  // Where the view lies over the list; null until the list's place in its scroller was read.
  // Until then which cards are in view is unknown, and a guess would draw cards the first
  // measure takes away again, each paying its style and layout on the way to the first paint:
  // the list is drawn empty, and its place is read in the same update, before any paint.
  const view = shallowRef<{ top: number; height: number } | null>(null)
  // Whether the cards beyond the view are drawn: from the second frame after the list's place
  // was first read (see OVERSCAN).
  const margin = ref(false)
  let marginFrame: number | null = null
  const columns = ref(1)
  let gap = 0
  // The id of the card that holds the focus, if any.
  const focusedId = ref<string | null>(null)
  let container: HTMLElement | null = null
  let width = -1

  const virtual = computed(() => items().length > VIRTUAL_FROM)
  const average = () => (measuredCount > 0 ? measuredSum / measuredCount : ESTIMATED_PITCH)
  const rowCount = () => Math.ceil(items().length / columns.value)

  function rebuild(): void {
    const all = items()
    if (all.length <= VIRTUAL_FROM) {
      tree = new PitchTree([])
    } else {
      const guess = average()
      guessed = guess
      const step = columns.value
      const pitches = new Float64Array(Math.ceil(all.length / step))
      for (let row = 0; row < pitches.length; row++) pitches[row] = heights.get(all[row * step].id) ?? guess
      tree = new PitchTree(pitches)
    }
    version.value++
  }

  watch(items, rebuild, { immediate: true })

  // Where the list starts in its scroller's content and how high the view is: read from the
  // layout when the list is attached, resized or drawn anew, never in the scroll handler,
  // which reads nothing but the scroll position (no layout forced in the middle of a scroll).
  let listOffset = 0
  let viewHeight = 0

  function locate(): void {
    const element = list.value
    if (!element) return
    const box = element.getBoundingClientRect()
    if (container) {
      listOffset = box.top - container.getBoundingClientRect().top + container.scrollTop
      viewHeight = container.clientHeight || window.innerHeight
    } else {
      listOffset = box.top + window.scrollY
      viewHeight = window.innerHeight
    }
  }

  function follow(): void {
    if (!list.value) return
    const scrollTop = container ? container.scrollTop : window.scrollY
    const next = { top: scrollTop - listOffset, height: viewHeight }
    const current = view.value
    if (current === null || Math.abs(next.top - current.top) >= 1 || next.height !== current.height) view.value = next
    if (current === null) drawMarginSoon()
  }

  function drawMarginSoon(): void {
    if (typeof requestAnimationFrame !== 'function') {
      margin.value = true
      return
    }
    // A frame's callbacks run before it is drawn: the second frame's, once the first one,
    // which shows the cards in view, is on screen.
    marginFrame = requestAnimationFrame(() => {
      marginFrame = requestAnimationFrame(() => {
        marginFrame = null
        margin.value = true
      })
    })
  }

  /** The rows drawn: [first, last). */
  const rows = computed(() => {
    version.value
    const count = rowCount()
    if (!virtual.value) return { first: 0, last: count }
    if (view.value === null) return { first: 0, last: 0 }
    const { top, height } = view.value
    // Before the first layout there is no height; a screenful of the window is the guess.
    const shown = height > 0 ? height : window.innerHeight || 800
    const overscan = margin.value ? Math.max(1, Math.ceil(OVERSCAN / columns.value)) : 0
    const first = Math.max(0, tree.indexAt(Math.max(0, top)) - overscan)
    const last = Math.min(count, tree.indexAt(Math.max(0, top + shown)) + 1 + overscan)
    return { first, last }
  })

  const range = computed(() => {
    const step = columns.value
    const { first, last } = rows.value
    return { first: first * step, last: Math.min(items().length, last * step) }
  })

  /** The focused card's index when it lies outside the window, else -1. */
  const keptIndex = computed(() => {
    const id = focusedId.value
    if (id === null || !virtual.value) return -1
    const { first, last } = range.value
    const all = items()
    for (let i = first; i < last; i++) if (all[i].id === id) return -1
    return all.findIndex((item) => item.id === id)
  })

  const drawn = computed(() => {
    const all = items()
    const { first, last } = range.value
    const window = first === 0 && last >= all.length ? all : all.slice(first, last)
    const kept = keptIndex.value
    if (kept < 0) return window
    // In the order of the list, so Tab and the screen reader meet it where it belongs.
    return kept < first ? [all[kept], ...window] : [...window, all[kept]]
  })
  const before = computed(() => {
    version.value
    return virtual.value ? tree.offset(rows.value.first) : 0
  })
  const after = computed(() => {
    version.value
    return virtual.value ? Math.max(0, tree.total() - tree.offset(rows.value.last)) : 0
  })

  function placeOf(item: T): CSSProperties | undefined {
    const kept = keptIndex.value
    if (kept < 0 || items()[kept]?.id !== item.id) return undefined
    version.value
    const step = columns.value
    const row = Math.floor(kept / step)
    const column = kept % step
    const place: CSSProperties = { position: 'absolute', top: `${tree.offset(row)}px`, left: '0', right: '0' }
    if (step > 1) {
      const cell = `(100% - ${(step - 1) * gap}px) / ${step}`
      place.right = 'auto'
      place.left = `calc(${cell} * ${column} + ${column * gap}px)`
      place.width = `calc(${cell})`
    }
    return place
  }

  function measure(): void {
    const element = list.value
    if (!element || !virtual.value) return
    locate()
    const cards = element.children
    if (cards.length === 0) return
    gap = parseFloat(getComputedStyle(element).rowGap) || 0
    const step = columns.value
    const { first, last } = range.value
    const kept = keptIndex.value
    const all = items()
    // The kept card stands outside the flow: it says nothing of the rows around it.
    const offset = kept >= 0 && kept < first ? 1 : 0
    let changed = false
    for (let start = first; start < last; start += step) {
      let height = 0
      for (let k = start; k < Math.min(last, start + step); k++) {
        const card = cards[k - first + offset] as HTMLElement | undefined
        if (card) height = Math.max(height, card.getBoundingClientRect().height)
      }
      const item = all[start]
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
      const row = start / step
      if (Math.abs(tree.get(row) - pitch) >= 0.5) {
        tree.set(row, pitch)
        changed = true
      }
    }
    // The rows not drawn yet stand in at the average: when it has moved, they move with it,
    // or the room below would be off by the difference times the rest of the list.
    if (Math.abs(average() - guessed) > guessed * 0.05) {
      rebuild()
    } else if (changed) {
      version.value++
    }
  }

  function cardOf(element: HTMLElement, node: EventTarget | null): HTMLElement | null {
    let card = node instanceof Node ? (node as Node) : null
    while (card && card.parentNode !== element) card = card.parentNode
    return card instanceof HTMLElement ? card : null
  }

  function onFocusIn(event: FocusEvent): void {
    const element = list.value
    if (!element) return
    const card = cardOf(element, event.target)
    if (!card) return
    const index = Array.prototype.indexOf.call(element.children, card)
    focusedId.value = drawn.value[index]?.id ?? null
  }

  function onFocusOut(event: FocusEvent): void {
    const element = list.value
    if (element && !(event.relatedTarget instanceof Node && element.contains(event.relatedTarget))) {
      focusedId.value = null
    }
  }

  // Tab from a kept card goes to its neighbour in the list, not to the window's first or last
  // card that happens to stand next to it: the list scrolls back to it first.
  async function onKeyDown(event: KeyboardEvent): Promise<void> {
    const element = list.value
    if (event.key !== 'Tab' || !element || keptIndex.value < 0 || !scrolled) return
    const active = event.target as HTMLElement
    const card = cardOf(element, active)
    if (!card || card.style.position !== 'absolute') return
    event.preventDefault()
    card.scrollIntoView({ block: 'nearest' })
    locate()
    follow()
    await nextTick()
    if (!active.isConnected) return
    if (document.activeElement !== active) active.focus()
    const stops = [...element.querySelectorAll<HTMLElement>(FOCUSABLE)]
    const next = stops[stops.indexOf(active) + (event.shiftKey ? -1 : 1)]
    next?.focus()
  }

  let resizes: ResizeObserver | null = null
  let scrolled: HTMLElement | Window | null = null
  let listened: HTMLElement | null = null
  const onScroll = () => follow()
  const onKey = (event: KeyboardEvent) => void onKeyDown(event)

  function readColumns(element: HTMLElement): void {
    const now = options.columns ? options.columns(element) : 1
    if (now !== columns.value) {
      columns.value = now
      heights.clear()
      measuredSum = 0
      measuredCount = 0
      rebuild()
    }
  }

  function detach(): void {
    scrolled?.removeEventListener('scroll', onScroll)
    scrolled = null
    listened?.removeEventListener('focusin', onFocusIn)
    listened?.removeEventListener('focusout', onFocusOut)
    listened?.removeEventListener('keydown', onKey)
    listened = null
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
    listened = element
    element.addEventListener('focusin', onFocusIn)
    element.addEventListener('focusout', onFocusOut)
    element.addEventListener('keydown', onKey)
    readColumns(element)
    if (typeof ResizeObserver === 'function') {
      width = -1
      resizes = new ResizeObserver(() => {
        const now = element.clientWidth
        if (width >= 0 && now !== width) {
          // A new width wraps the cards anew: what was measured no longer holds.
          heights.clear()
          measuredSum = 0
          measuredCount = 0
          readColumns(element)
          rebuild()
        }
        width = now
        locate()
        follow()
      })
      resizes.observe(element)
      if (container) resizes.observe(container)
    }
    locate()
    follow()
    measure()
  }

  watch(list, attach, { flush: 'post' })
  onMounted(() => attach(list.value))
  onUpdated(measure)
  onBeforeUnmount(() => {
    detach()
    if (marginFrame !== null) cancelAnimationFrame(marginFrame)
  })

  return { drawn, virtual, before, after, placeOf }
}
