import { mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { makeItem as item } from '../testing/workItems'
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
