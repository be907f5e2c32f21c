import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import type { WorkItem } from '../data/itemsRepository'
import { makeItem as item } from '../testing/workItems'
import { OVERSCAN, PitchTree, VIRTUAL_FROM } from '../common/virtualList'
import WorkItemList from './WorkItemList.vue'

vi.stubEnv('TZ', 'Asia/Shanghai')

const tuesday = new Date(2024, 4, 14, 9, 5).getTime()

describe('WorkItemList', () => {
  it.each([
    // item, compact, time, date
    [item('undated'), false, '全天', ''],
    [item('start', { startAt: tuesday }), false, '09:05', '5月14日周二'],
    [item('due', { dueAt: tuesday + 3_600_000 }), false, '10:05', '5月14日周二'],
    [item('compact', { startAt: tuesday }), true, '09:05', ''],
  ])('shows the time and date of %s', (entry, compact, time, date) => {
    const wrapper = mount(WorkItemList, { props: { items: [entry], compact } })
    expect(wrapper.get('.item-clock').text()).toBe(time)
    expect(wrapper.find('.item-day').exists() ? wrapper.get('.item-day').text() : '').toBe(date)
  })

  it('labels each card’s buttons by the item and its state, and emits the item', async () => {
    const done = item('done', { title: '写周报', status: 'completed', reminderAt: null, priority: 'low' })
    const open = item('open', { title: '周会', reminderAt: tuesday, priority: 'high', recurrenceRule: 'weekdays', notes: '议程' })
    const wrapper = mount(WorkItemList, { props: { items: [done, open] } })
    const cards = wrapper.findAll('.item-card')
    expect(cards.map((card) => card.get('.item-check').attributes('aria-label'))).toEqual(['将写周报恢复为未完成', '完成周会'])
    expect(cards.map((card) => card.get('[data-action="reminder"]').attributes('aria-label'))).toEqual([
      '为 写周报 开启提前 10 分钟提醒',
      '关闭 周会 的提醒',
    ])
    expect(cards.map((card) => card.get('[data-action="reminder"]').attributes('title'))).toEqual([
      '开启提前 10 分钟提醒',
      '关闭提醒',
    ])
    expect(cards.map((card) => card.get('.priority-mark').text())).toEqual(['稍后', '重要'])
    expect(cards[1].get('.item-repeat').text()).toBe('工作日')
    expect(cards[1].get('.item-notes').text()).toBe('议程')
    expect(cards[0].classes()).toContain('completed')

    await cards[1].get('.item-check').trigger('click')
    await cards[1].get('[data-action="edit"]').trigger('click')
    await cards[0].get('[data-action="remove"]').trigger('click')
    await cards[0].get('[data-action="reminder"]').trigger('click')
    expect(wrapper.emitted('toggle')).toEqual([[open]])
    expect(wrapper.emitted('edit')).toEqual([[open]])
    expect(wrapper.emitted('remove')).toEqual([[done]])
    expect(wrapper.emitted('reminder')).toEqual([[done]])
  })

  it.each([
    [{}, '这里还没有安排', '从一件能完成的小事开始。', null],
    [{ emptyText: '今天还没有安排', emptyDescription: '写下一件事', emptyActionLabel: '安排今天' }, '今天还没有安排', '写下一件事', '安排今天'],
  ])('shows an empty state %#', async (props, text, description, action) => {
    const wrapper = mount(WorkItemList, { props: { items: [], ...props } })
    expect(wrapper.get('.empty-title').text()).toBe(text)
    expect(wrapper.get('.empty-description').text()).toBe(description)
    const button = wrapper.find('button')
    expect(button.exists() ? button.text() : null).toBe(action)
    if (action) {
      await button.trigger('click')
      expect(wrapper.emitted('emptyAction')).toHaveLength(1)
    }
  })
})

describe('WorkItemList with a long list', () => {
  const many = (count: number, prefix = 'item') =>
    Array.from({ length: count }, (_, index) => item(`${prefix}-${index}`, { notes: index % 3 === 0 ? '备注' : null }))
  const idsOf = (items: readonly WorkItem[]) => items.map((entry) => entry.id)
  const drawn = (wrapper: VueWrapper) => wrapper.findAll('.item-card').map((card) => card.attributes('data-item-id'))
  // Cards with notes are taller, as on screen.
  const GAP = 8
  const heightOf = (card: Element) => (card.querySelector('.item-notes') ? 62 : 42)
  const VIEW = 600

  let scroller: HTMLElement

  /**
   * A scroll container 600 px high with the list at its top, laid out the way the engine
   * would: the list's top moves up as the container scrolls, and each card has its height.
   */
  function mountInScroller(items: readonly WorkItem[], listTop = 0): VueWrapper {
    scroller = document.createElement('div')
    scroller.style.overflowY = 'auto'
    Object.defineProperty(scroller, 'clientHeight', { configurable: true, get: () => VIEW })
    document.body.append(scroller)
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      const box = (top: number, height: number) => ({ top, height }) as DOMRect
      if (this === scroller) return box(0, VIEW)
      if (this.classList.contains('item-list')) return box(listTop - scroller.scrollTop, 0)
      if (this.classList.contains('item-card')) return box(0, heightOf(this))
      return box(0, 0)
    })
    vi.spyOn(window, 'getComputedStyle').mockImplementation(
      (element: Element) =>
        ({
          overflowY: (element as HTMLElement).style?.overflowY ?? '',
          rowGap: element.classList.contains('item-list') ? `${GAP}px` : 'normal',
        }) as CSSStyleDeclaration,
    )
    return mount(WorkItemList, { props: { items }, attachTo: scroller })
  }

  // As the engine does, a scroll stops where the list's content ends.
  async function scrollTo(wrapper: VueWrapper, top: number) {
    const list = wrapper.get('.item-list')
    const { before, after } = spacers(wrapper)
    const cards = list.findAll('.item-card').reduce((sum, card) => sum + heightOf(card.element) + GAP, 0)
    scroller.scrollTop = Math.max(0, Math.min(top, before + cards + after - GAP - VIEW))
    scroller.dispatchEvent(new Event('scroll'))
    await nextTick()
    await nextTick()
  }

  const spacers = (wrapper: VueWrapper) => {
    const style = (wrapper.get('.item-list').element as HTMLElement).style
    return { before: parseFloat(style.paddingTop || '0'), after: parseFloat(style.paddingBottom || '0') }
  }
  // The height the list's cards take, as the spacers and drawn cards put them together.
  const pitchOf = (entry: WorkItem) => (entry.notes ? 62 : 42) + GAP

  afterEach(() => {
    vi.restoreAllMocks()
    document.body.innerHTML = ''
  })

  it('draws only the cards in view and a few more, and stands the rest in with room below', async () => {
    const items = many(10_000)
    const wrapper = mountInScroller(items)
    await nextTick()
    const ids = drawn(wrapper)
    expect(ids[0]).toBe('item-0')
    expect(ids).toEqual(idsOf(items.slice(0, ids.length)))
    // The view holds about 600 / 57 cards; the overscan adds a few, never hundreds.
    expect(ids.length).toBeGreaterThan(VIEW / 62)
    expect(ids.length).toBeLessThanOrEqual(VIEW / 50 + 2 + OVERSCAN)
    expect(spacers(wrapper).before).toBe(0)
    expect(spacers(wrapper).after).toBeGreaterThan(9_000 * 50)
    expect(wrapper.get('.item-list').classes()).toContain('long')
  })

  it('draws first only the cards in view below where the list starts, and those beyond it from the second frame on', async () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] })
    // Cards without notes are as high as the estimate, so no card drawn needs taking away.
    const items = Array.from({ length: 1_000 }, (_, index) => item(`plain-${index}`))
    const created: string[] = []
    const watcher = new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node instanceof HTMLElement && node.classList.contains('item-card')) created.push(node.dataset.itemId!)
        }
      }
    })
    watcher.observe(document.body, { childList: true, subtree: true })
    try {
      // The list starts 400 px down a 600 px view: 200 px of it are in view.
      const wrapper = mountInScroller(items, 400)
      await nextTick()
      await nextTick()
      const first = drawn(wrapper)
      expect(first).toEqual(idsOf(items.slice(0, first.length)))
      expect(first.length).toBeGreaterThanOrEqual(200 / 50)
      expect(first.length).toBeLessThanOrEqual(200 / 50 + 1)
      await nextTick()
      // Every card made on the way to the first paint is one the view shows.
      expect(created).toEqual(first)

      vi.advanceTimersToNextFrame()
      await nextTick()
      expect(drawn(wrapper)).toEqual(first)
      const kept = wrapper.get(`[data-item-id="${first[0]}"]`).element
      vi.advanceTimersToNextFrame()
      await nextTick()
      await nextTick()
      expect(drawn(wrapper)).toEqual(idsOf(items.slice(0, first.length + OVERSCAN)))
      expect(wrapper.get(`[data-item-id="${first[0]}"]`).element).toBe(kept)
    } finally {
      watcher.disconnect()
      vi.useRealTimers()
    }
  })

  it.each([
    ['the middle', 300_000],
    ['the end', 10_000_000],
  ])('draws the cards at %s when scrolled there, and the spacers keep the whole height', async (_, wanted) => {
    const items = many(10_000)
    const wrapper = mountInScroller(items)
    await nextTick()
    await scrollTo(wrapper, wanted)
    await scrollTo(wrapper, wanted)
    const top = scroller.scrollTop
    const ids = drawn(wrapper)
    const first = items.findIndex((entry) => entry.id === ids[0])
    expect(ids).toEqual(idsOf(items.slice(first, first + ids.length)))
    const { before, after } = spacers(wrapper)
    expect(first).toBeGreaterThan(1_000)
    // The drawn cards cover the whole view: from above its top to below its bottom.
    const drawnHeight = items.slice(first, first + ids.length).reduce((sum, entry) => sum + pitchOf(entry), 0)
    expect(before).toBeLessThanOrEqual(top)
    expect(before + drawnHeight + after).toBeGreaterThanOrEqual(top + VIEW)
    if (after > 0) expect(before + drawnHeight).toBeGreaterThanOrEqual(top + VIEW)
    if (wanted > 1_000_000) {
      expect(ids.at(-1)).toBe('item-9999')
      expect(after).toBe(0)
    }
    // Measured cards count at their own heights, the rest at the average so far.
    const whole = before + drawnHeight + after
    expect(Math.abs(whole - 10_000 * (50 + 62 * 2) / 3)).toBeLessThan(10_000 * 12)
  })

  it('counts the cards not drawn yet at the height of those measured, so the end is where the room ends', async () => {
    const items = Array.from({ length: 3_000 }, (_, index) => item(`noted-${index}`, { notes: '备注' }))
    const wrapper = mountInScroller(items)
    await nextTick()
    await nextTick()
    const drawnCount = drawn(wrapper).length
    expect(spacers(wrapper).after).toBe((items.length - drawnCount) * (62 + GAP))
    await scrollTo(wrapper, 10_000_000)
    expect(drawn(wrapper).at(-1)).toBe('noted-2999')
    expect(spacers(wrapper).after).toBe(0)
  })

  it('puts the first cards back with no room above when scrolled back to the top', async () => {
    const items = many(5_000)
    const wrapper = mountInScroller(items)
    await nextTick()
    const atTop = drawn(wrapper)
    await scrollTo(wrapper, 40_000)
    expect(drawn(wrapper)[0]).not.toBe('item-0')
    await scrollTo(wrapper, 0)
    expect(drawn(wrapper)).toEqual(atTop)
    expect(spacers(wrapper).before).toBe(0)
  })

  it('draws a list of up to the threshold whole, without spacers', () => {
    const items = many(VIRTUAL_FROM)
    const wrapper = mount(WorkItemList, { props: { items, compact: true } })
    expect(drawn(wrapper)).toEqual(idsOf(items))
    expect(wrapper.get('.item-list').classes()).not.toContain('long')
    expect((wrapper.get('.item-list').element as HTMLElement).style.paddingTop).toBe('')
  })

  it('keeps the cards drawn, their elements and the focus when items change', async () => {
    const items = many(VIRTUAL_FROM * 3)
    const wrapper = mountInScroller(items)
    await nextTick()
    const kept = wrapper.get('[data-item-id="item-3"]').element
    const focused = wrapper.get('[data-item-id="item-5"] [data-action="edit"]').element as HTMLButtonElement
    focused.focus()

    // One completed, one removed, one added at the top.
    const changed = [item('added'), ...items.slice(0, 3), { ...items[3], status: 'completed' as const }, ...items.slice(5)]
    await wrapper.setProps({ items: changed })
    const ids = drawn(wrapper)
    expect(ids).toEqual(idsOf(changed.slice(0, ids.length)))
    expect(wrapper.get('[data-item-id="item-3"]').element).toBe(kept)
    expect(kept.classList.contains('completed')).toBe(true)
    expect(document.activeElement).toBe(focused)
  })

  it('stops following the scroll once it is gone', async () => {
    const wrapper = mountInScroller(many(VIRTUAL_FROM + 1))
    await nextTick()
    const removed = vi.spyOn(scroller, 'removeEventListener')
    wrapper.unmount()
    expect(removed).toHaveBeenCalledWith('scroll', expect.any(Function))
  })
})

describe('PitchTree', () => {
  // Sums and searches against the plain running sum they stand for.
  it.each([
    ['one card', [42]],
    ['equal cards', Array.from({ length: 17 }, () => 50)],
    ['mixed cards', Array.from({ length: 1000 }, (_, index) => 40 + ((index * 37) % 29))],
  ])('answers offsets and the card at a position for %s', (_, values) => {
    const tree = new PitchTree(values)
    const sums = [0]
    for (const value of values) sums.push(sums.at(-1)! + value)
    for (let count = 0; count <= values.length; count++) expect(tree.offset(count)).toBe(sums[count])
    for (const at of [0, 1, sums[Math.floor(values.length / 2)], sums.at(-1)! - 1, sums.at(-1)!, sums.at(-1)! + 500]) {
      const index = tree.indexAt(at)
      const expected = Math.min(values.length - 1, sums.filter((sum) => sum <= at).length - 1)
      expect(index).toBe(expected)
    }
    tree.set(0, 100)
    expect(tree.total()).toBe(sums.at(-1)! - values[0] + 100)
    expect(tree.indexAt(99)).toBe(0)
  })

  it('answers the first card for an empty list', () => {
    expect(new PitchTree([]).indexAt(100)).toBe(0)
    expect(new PitchTree([]).total()).toBe(0)
  })
})
