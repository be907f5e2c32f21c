import type { VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { makeItem, mountPage, seedItems } from '../testing/itemPages'

vi.stubEnv('TZ', 'Asia/Shanghai')

const at = (month: number, d: number, h: number, mi = 0) => new Date(2024, month - 1, d, h, mi).getTime()
const cell = (wrapper: VueWrapper, date: string) => wrapper.get(`.day-cell[data-date="${date}"]`)
const title = (wrapper: VueWrapper) => wrapper.get('.calendar-month').text()
const button = (wrapper: VueWrapper, text: string) => wrapper.findAll('button').find((found) => found.text().trim() === text)!

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(at(5, 14, 12))
})

afterEach(() => {
  vi.useRealTimers()
  localStorage.clear()
  document.body.innerHTML = ''
})

describe('CalendarView', () => {
  it('draws May 2024 from Monday 29 April to Sunday 9 June, with today selected', async () => {
    const { wrapper } = await mountPage('/calendar')
    const cells = wrapper.findAll('.day-cell')
    expect(cells).toHaveLength(42)
    expect([cells[0].attributes('data-date'), cells[41].attributes('data-date')]).toEqual(['2024-04-29', '2024-06-09'])
    expect(wrapper.findAll('.weekday-row span').map((day) => day.text())).toEqual(['一', '二', '三', '四', '五', '六', '日'])
    expect(title(wrapper)).toBe('2024年5月')
    expect(cells[0].classes()).toContain('outside')
    expect(cell(wrapper, '2024-05-14').classes()).toEqual(expect.arrayContaining(['today', 'selected']))
    expect(wrapper.get('.day-panel h2').text()).toBe('5月14日星期二')
  })

  it('shows three of a busy day’s items in its cell and all of them in the day panel', async () => {
    seedItems([
      ...[9, 10, 11, 14, 16].map((hour) => makeItem(`d${hour}`, { title: `事项${hour}`, startAt: at(5, 20, hour) })),
      makeItem('due-only', { title: '只有截止', dueAt: at(5, 20, 8) }),
      makeItem('done', { title: '已完成', startAt: at(5, 21, 9), status: 'completed' }),
    ])
    const { wrapper } = await mountPage('/calendar')
    const busy = cell(wrapper, '2024-05-20')
    expect(busy.findAll('.day-item').map((item) => item.text())).toEqual(['09:00事项9', '10:00事项10', '11:00事项11'])
    expect(busy.get('.day-more').text()).toBe('还有 2 项')
    expect(cell(wrapper, '2024-05-21').findAll('.day-item')).toHaveLength(1)

    await busy.trigger('click')
    expect(wrapper.get('.day-panel .card-kicker').text()).toBe('当天安排 · 5 项')
    expect(wrapper.get('.day-panel h2').text()).toBe('5月20日星期一')
    expect(wrapper.findAll('.day-panel .item-title').map((item) => item.text())).toEqual([
      '事项9',
      '事项10',
      '事项11',
      '事项14',
      '事项16',
    ])
    expect(title(wrapper)).toBe('2024年5月')
  })

  it('moves between months by the selects and the buttons, and comes back to today', async () => {
    const { wrapper } = await mountPage('/calendar')
    const [years, months] = wrapper.findAll('.calendar-jump select')
    const yearTexts = years.findAll('option').map((option) => option.text())
    expect(yearTexts).toHaveLength(21)
    expect([yearTexts[0], yearTexts[20]]).toEqual(['2014 年', '2034 年'])
    expect(months.findAll('option').map((option) => option.text())[11]).toBe('12 月')

    await years.setValue('2026')
    expect(title(wrapper)).toBe('2026年5月')
    await months.setValue('1')
    expect(title(wrapper)).toBe('2026年1月')
    await button(wrapper, '上个月').trigger('click')
    expect(title(wrapper)).toBe('2025年12月')
    await button(wrapper, '下个月').trigger('click')
    await button(wrapper, '下个月').trigger('click')
    expect(title(wrapper)).toBe('2026年2月')
    await cell(wrapper, '2026-02-27').trigger('click')
    expect(wrapper.get('.day-panel h2').text()).toBe('2月27日星期五')

    await button(wrapper, '回到今天').trigger('click')
    expect(title(wrapper)).toBe('2024年5月')
    expect(cell(wrapper, '2024-05-14').classes()).toContain('selected')
  })

  it('adds an item on the selected day', async () => {
    const { wrapper } = await mountPage('/calendar')
    await cell(wrapper, '2024-06-02').trigger('click')
    await wrapper.get('[aria-label="添加事项"]').trigger('click')
    expect((wrapper.get('input[name="date"]').element as HTMLInputElement).value).toBe('2024-06-02')
    expect((wrapper.get('input[name="time"]').element as HTMLInputElement).value).toBe('09:00:00')
    // Picking a day of the next month's first week keeps May on screen.
    expect(title(wrapper)).toBe('2024年5月')
  })
})
