import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import type { WorkItem } from '../data/itemsRepository'
import { makeItem as item } from '../testing/workItems'
import { CHUNK, FIRST_CHUNK } from './progressiveList'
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
  const many = (count: number, prefix = 'item') => Array.from({ length: count }, (_, index) => item(`${prefix}-${index}`))
  const idsOf = (items: readonly WorkItem[]) => items.map((entry) => entry.id)
  const drawn = (wrapper: VueWrapper) => wrapper.findAll('.item-card').map((card) => card.attributes('data-item-id'))

  /** Runs the page's turns one timer at a time; answers the number of cards after each change. */
  async function drawnCounts(wrapper: VueWrapper): Promise<number[]> {
    const counts = [drawn(wrapper).length]
    while (vi.getTimerCount() > 0) {
      await vi.advanceTimersToNextTimerAsync()
      const count = drawn(wrapper).length
      if (count !== counts.at(-1)) counts.push(count)
    }
    return counts
  }

  beforeEach(() => {
    vi.useFakeTimers()
  })

  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it.each([
    ['after frames, without idle callbacks', false],
    ['in idle callbacks', true],
  ])('draws the first chunk at once and the rest a chunk at a time %s', async (_, idle) => {
    if (idle) {
      vi.stubGlobal('requestIdleCallback', (callback: () => void) => setTimeout(callback, 1))
      vi.stubGlobal('cancelIdleCallback', (handle: ReturnType<typeof setTimeout>) => clearTimeout(handle))
    }
    const items = many(FIRST_CHUNK + 2 * CHUNK + 5)
    const wrapper = mount(WorkItemList, { props: { items } })
    expect(drawn(wrapper)).toEqual(idsOf(items.slice(0, FIRST_CHUNK)))
    expect(await drawnCounts(wrapper)).toEqual([FIRST_CHUNK, FIRST_CHUNK + CHUNK, FIRST_CHUNK + 2 * CHUNK, items.length])
    expect(drawn(wrapper)).toEqual(idsOf(items))
  })

  it('draws a list of up to a first chunk whole at once, with nothing left to do', () => {
    const items = many(FIRST_CHUNK)
    const wrapper = mount(WorkItemList, { props: { items, compact: true } })
    expect(drawn(wrapper)).toEqual(idsOf(items))
    expect(wrapper.get('.item-list').classes()).not.toContain('long')
    expect(vi.getTimerCount()).toBe(0)
  })

  it('keeps the cards drawn, their elements and the focus when items change, and draws the rest after', async () => {
    const items = many(FIRST_CHUNK + 3 * CHUNK)
    const wrapper = mount(WorkItemList, { props: { items }, attachTo: document.body })
    while (drawn(wrapper).length === FIRST_CHUNK) {
      await vi.advanceTimersToNextTimerAsync()
    }
    const count = FIRST_CHUNK + CHUNK
    expect(drawn(wrapper)).toHaveLength(count)
    const kept = wrapper.get('[data-item-id="item-3"]').element
    const focused = wrapper.get('[data-item-id="item-5"] [data-action="edit"]').element as HTMLButtonElement
    focused.focus()

    // One completed, one removed, one added at the top.
    const changed = [item('added'), ...items.slice(0, 3), { ...items[3], status: 'completed' as const }, ...items.slice(5)]
    await wrapper.setProps({ items: changed })
    expect(drawn(wrapper)).toEqual(idsOf(changed.slice(0, count)))
    expect(wrapper.get('[data-item-id="item-3"]').element).toBe(kept)
    expect(kept.classList.contains('completed')).toBe(true)
    expect(document.activeElement).toBe(focused)

    await vi.runAllTimersAsync()
    expect(drawn(wrapper)).toEqual(idsOf(changed))
  })

  it.each([
    ['another long list', FIRST_CHUNK + CHUNK + 1],
    ['a short list', 3],
  ])('starts again from the first chunk for %s', async (_, length) => {
    const wrapper = mount(WorkItemList, { props: { items: many(FIRST_CHUNK + 2 * CHUNK) } })
    await vi.runAllTimersAsync()
    const other = [...many(length, 'other')]
    await wrapper.setProps({ items: other })
    expect(drawn(wrapper)).toEqual(idsOf(other.slice(0, FIRST_CHUNK)))
    await vi.runAllTimersAsync()
    expect(drawn(wrapper)).toEqual(idsOf(other))
  })

  it('stops drawing once it is gone', async () => {
    const wrapper = mount(WorkItemList, { props: { items: many(FIRST_CHUNK + 1) } })
    expect(vi.getTimerCount()).toBeGreaterThan(0)
    wrapper.unmount()
    expect(vi.getTimerCount()).toBe(0)
    await nextTick()
  })
})
