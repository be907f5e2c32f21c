import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref, type PropType } from 'vue'
import { OVERSCAN, useVirtualList } from './virtualList'

// A grid of cards as the launcher draws it: each card a box with two buttons, laid out by a
// stand-in engine below (rows of ROW px with GAP between them, the grid's columns as its
// resolved track list says).
interface Entry {
  id: string
}
const ROW = 100
const GAP = 12
const PITCH = ROW + GAP
const VIEW = 600

const Grid = defineComponent({
  props: { items: { type: Array as PropType<Entry[]>, required: true } },
  setup(props) {
    const element = ref<HTMLElement | null>(null)
    const list = useVirtualList(() => props.items, element, {
      // What the engine would resolve the grid's tracks to at its width.
      columns: () => columns.split(' ').length,
    })
    return () =>
      h(
        'div',
        {
          ref: element,
          class: 'grid',
          style: { paddingTop: `${list.before.value}px`, paddingBottom: `${list.after.value}px` },
        },
        list.drawn.value.map((entry) =>
          h('article', { key: entry.id, class: 'card', 'data-id': entry.id, style: list.placeOf(entry) }, [
            h('button', { class: 'open' }, entry.id),
            h('button', { class: 'remove' }, 'x'),
          ]),
        ),
      )
  },
})

let columns = '280px 280px 280px'
let scroller: HTMLElement
let resized: (() => void) | null = null

function mountGrid(count: number): VueWrapper {
  const items = Array.from({ length: count }, (_, index) => ({ id: `t${index}` }))
  scroller = document.createElement('div')
  scroller.style.overflowY = 'auto'
  Object.defineProperty(scroller, 'clientHeight', { configurable: true, get: () => VIEW })
  document.body.append(scroller)
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const box = (top: number, height: number) => ({ top, height }) as DOMRect
    if (this === scroller) return box(0, VIEW)
    if (this.classList.contains('grid')) return box(-scroller.scrollTop, 0)
    if (this.classList.contains('card')) return box(0, ROW)
    return box(0, 0)
  })
  vi.spyOn(window, 'getComputedStyle').mockImplementation(
    (element: Element) =>
      ({
        overflowY: (element as HTMLElement).style?.overflowY ?? '',
        rowGap: element.classList.contains('grid') ? `${GAP}px` : 'normal',
      }) as CSSStyleDeclaration,
  )
  let width = 900
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => width })
  vi.stubGlobal(
    'ResizeObserver',
    class {
      private callback: () => void
      constructor(callback: () => void) {
        this.callback = callback
        resized = () => {
          width -= 300
          callback()
        }
      }
      // As the engine does, a first report at once with the size as it is.
      observe() {
        this.callback()
      }
      disconnect() {}
    },
  )
  // A focused element brought into view: the scroller moves to the card's row.
  Object.defineProperty(Element.prototype, 'scrollIntoView', {
    configurable: true,
    value(this: HTMLElement) {
      scroller.scrollTop = parseFloat(this.style.top || '0')
    },
  })
  return mount(Grid, { props: { items }, attachTo: scroller })
}

async function scrollTo(top: number) {
  scroller.scrollTop = top
  scroller.dispatchEvent(new Event('scroll'))
  await nextTick()
  await nextTick()
}

const drawn = (wrapper: VueWrapper) => wrapper.findAll('.card').map((card) => card.attributes('data-id'))
const spacers = (wrapper: VueWrapper) => {
  const style = (wrapper.get('.grid').element as HTMLElement).style
  return { before: parseFloat(style.paddingTop || '0'), after: parseFloat(style.paddingBottom || '0') }
}
const ids = (from: number, to: number) => Array.from({ length: to - from }, (_, index) => `t${from + index}`)

afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
  document.body.innerHTML = ''
  Reflect.deleteProperty(Element.prototype, 'scrollIntoView')
  Reflect.deleteProperty(HTMLElement.prototype, 'clientWidth')
  columns = '280px 280px 280px'
  resized = null
})

describe('useVirtualList in a grid', () => {
  it('draws whole rows from the first card, as many as the view holds and a few more', async () => {
    const wrapper = mountGrid(500)
    await nextTick()
    await nextTick()
    const shown = drawn(wrapper)
    expect(shown.length % 3).toBe(0)
    expect(shown).toEqual(ids(0, shown.length))
    const rows = shown.length / 3
    expect(rows).toBeGreaterThanOrEqual(Math.ceil(VIEW / PITCH))
    expect(rows).toBeLessThanOrEqual(Math.ceil(VIEW / PITCH) + 1 + Math.ceil(OVERSCAN / 3))
    // The rest of the 167 rows stands in below at their measured pitch.
    expect(spacers(wrapper)).toEqual({ before: 0, after: (Math.ceil(500 / 3) - rows) * PITCH })
  })

  it('draws the rows at the scroll position, the last row short when the cards run out', async () => {
    const wrapper = mountGrid(500)
    await nextTick()
    await scrollTo(100 * PITCH)
    const shown = drawn(wrapper)
    const first = Number(shown[0]!.slice(1))
    expect(first % 3).toBe(0)
    expect(shown).toEqual(ids(first, first + shown.length))
    expect(spacers(wrapper).before).toBe((first / 3) * PITCH)
    expect(spacers(wrapper).before).toBeLessThanOrEqual(100 * PITCH)
    await scrollTo(1_000_000)
    expect(drawn(wrapper).at(-1)).toBe('t499')
    expect(spacers(wrapper).after).toBe(0)
  })

  it('lays the rows out anew when the grid loses a column', async () => {
    const wrapper = mountGrid(500)
    await nextTick()
    columns = '280px 280px'
    resized!()
    await nextTick()
    await nextTick()
    const shown = drawn(wrapper)
    expect(shown.length % 2).toBe(0)
    expect(shown).toEqual(ids(0, shown.length))
    expect(spacers(wrapper).after).toBe((250 - shown.length / 2) * PITCH)
  })

  it('keeps a focused card drawn in its own place when its row scrolls out, and Tab goes on to the next card', async () => {
    const wrapper = mountGrid(500)
    await nextTick()
    const card = wrapper.get('[data-id="t4"]')
    const open = card.get('.open').element as HTMLButtonElement
    open.focus()
    await scrollTo(80 * PITCH)
    expect(drawn(wrapper)[0]).toBe('t4')
    expect(drawn(wrapper)).not.toContain('t3')
    expect(card.element.isConnected).toBe(true)
    expect(document.activeElement).toBe(open)
    // Row 1, column 1 of 3.
    const place = (card.element as HTMLElement).style
    expect(place.position).toBe('absolute')
    expect(place.top).toBe(`${PITCH}px`)
    expect(place.left).toContain('12px')
    expect(place.left).toContain('(100% - 24px)')
    expect(place.width).toContain('(100% - 24px)')

    // Tab from its last button: the grid scrolls back to it and the next card takes the focus.
    const remove = card.get('.remove').element as HTMLButtonElement
    remove.focus()
    remove.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true }))
    await nextTick()
    await nextTick()
    await nextTick()
    expect(scroller.scrollTop).toBe(PITCH)
    expect(drawn(wrapper)).toContain('t3')
    expect((wrapper.get('[data-id="t4"]').element as HTMLElement).style.position).toBe('')
    expect(document.activeElement).toBe(wrapper.get('[data-id="t5"] .open').element)
  })

  it('lets a card go once the focus has left the grid', async () => {
    const wrapper = mountGrid(500)
    await nextTick()
    const open = wrapper.get('[data-id="t4"] .open').element as HTMLButtonElement
    open.focus()
    open.blur()
    await scrollTo(80 * PITCH)
    expect(drawn(wrapper)).not.toContain('t4')
  })
})
