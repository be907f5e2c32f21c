import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { makeItem, mountPage, nextFrame, seedItems, storedItems } from '../testing/itemPages'
import { VIRTUAL_FROM } from '../common/virtualList'

vi.stubEnv('TZ', 'Asia/Shanghai')

const at = (d: number, h: number, mi = 0) => new Date(2024, 4, d, h, mi).getTime()

const shown = (wrapper: VueWrapper) => wrapper.findAll('.item-card .item-title').map((title) => title.text())
const button = (wrapper: VueWrapper, text: string) => {
  const found = wrapper.findAll('button').find((candidate) => candidate.text().trim() === text)
  if (!found) throw new Error(`no button "${text}"`)
  return found
}

beforeEach(() => {
  // Only the clock: the pages' promises and the router need real timers.
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(at(14, 12))
})

afterEach(() => {
  vi.useRealTimers()
  localStorage.clear()
  document.body.innerHTML = ''
})

describe('TasksView', () => {
  it('opens the editor for "/tasks?create=1", with the focus in its title, and leaves the address "/tasks"', async () => {
    const { wrapper, router } = await mountPage('/tasks?create=1')
    await nextFrame()
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/tasks')
    expect(wrapper.get('[role="dialog"] h2').text()).toBe('添加一项安排')
    expect(document.activeElement).toBe(wrapper.get('input[name="title"]').element)
  })

  it('creates one item however quickly the editor is submitted twice, and shows it', async () => {
    const { wrapper, store } = await mountPage('/tasks')
    await button(wrapper, '添加待办').trigger('click')
    await wrapper.get('input[name="title"]').setValue('整理需求文档')
    const form = wrapper.get('form').element
    form.dispatchEvent(new Event('submit', { cancelable: true }))
    form.dispatchEvent(new Event('submit', { cancelable: true }))
    await flushPromises()

    expect(storedItems().map((item) => item.title)).toEqual(['整理需求文档'])
    expect(store.records).toHaveLength(1)
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
    expect(shown(wrapper)).toEqual(['整理需求文档'])
    expect(storedItems()[0]).toMatchObject({ startAt: at(14, 9), reminderAt: at(14, 8, 50), priority: 'medium' })
  })

  it('edits an item in place and closes the editor only once the save went through', async () => {
    seedItems([makeItem('a', { title: '周会', startAt: at(15, 10), dueAt: at(15, 10) })])
    const { wrapper } = await mountPage('/tasks')
    await wrapper.get('[aria-label="编辑周会"]').trigger('click')
    expect(wrapper.get('[role="dialog"] h2').text()).toBe('编辑事项')
    await wrapper.get('input[name="title"]').setValue('周会（改到下午）')
    await wrapper.get('input[name="time"]').setValue('15:30:00')
    await wrapper.get('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
    expect(storedItems()).toEqual([expect.objectContaining({ id: 'a', title: '周会（改到下午）', startAt: at(15, 15, 30) })])
  })

  describe('filters and search', () => {
    beforeEach(() => {
      seedItems([
        makeItem('tomorrow', { title: '周报', startAt: at(15, 9), notes: '汇总 abc 指标' }),
        makeItem('today-late', { title: '复盘', startAt: at(14, 17) }),
        makeItem('old-done', { title: '旧任务', startAt: at(1, 9), status: 'completed' }),
        makeItem('today-early', { title: '站会', startAt: at(14, 9), status: 'completed' }),
        makeItem('next-week', { title: '季度规划', startAt: at(21, 9) }),
        makeItem('undated', { title: 'ABC 想法' }),
      ])
    })

    it.each([
      ['全部', '全部事项', ['ABC 想法', '旧任务', '站会', '复盘', '周报', '季度规划']],
      ['今天', '今天', ['站会', '复盘']],
      ['未来', '未来安排', ['周报', '季度规划']],
      ['已完成', '已经完成', ['旧任务', '站会']],
    ])('the tab %s shows %s', async (tab, heading, titles) => {
      const { wrapper } = await mountPage('/tasks')
      await button(wrapper, tab).trigger('click')
      expect(wrapper.get('.list-panel-header h2').text()).toBe(heading)
      expect(wrapper.get('.list-count').text()).toBe(`${titles.length} 项`)
      expect(shown(wrapper)).toEqual(titles)
      expect(wrapper.get('.list-progress').text()).toBe('今日完成 1/2')
    })

    it('finds notes whatever the case, and the empty action clears the search and the tab', async () => {
      const { wrapper } = await mountPage('/tasks')
      await wrapper.get('input[type="search"]').setValue('ABC')
      expect(shown(wrapper)).toEqual(['ABC 想法', '周报'])

      await button(wrapper, '未来').trigger('click')
      await wrapper.get('input[type="search"]').setValue('没有这个')
      expect(wrapper.get('.empty-title').text()).toBe('没有符合条件的事项')
      await button(wrapper, '清除筛选').trigger('click')
      expect((wrapper.get('input[type="search"]').element as HTMLInputElement).value).toBe('')
      expect(wrapper.get('.list-panel-header h2').text()).toBe('全部事项')
      expect(shown(wrapper)).toHaveLength(6)
    })
  })

  it('offers the first item on an empty desk', async () => {
    const { wrapper } = await mountPage('/tasks')
    expect(wrapper.get('.empty-title').text()).toBe('你的工位还是空白的')
    await button(wrapper, '添加第一项待办').trigger('click')
    expect(wrapper.get('[role="dialog"] h2').text()).toBe('添加一项安排')
  })

  it('completes a repeating item once however quickly its check is clicked twice', async () => {
    seedItems([makeItem('daily', { title: '晨会', startAt: at(14, 9, 30), dueAt: at(14, 9, 30), recurrenceRule: 'daily' })])
    const { wrapper } = await mountPage('/tasks')
    const check = wrapper.get('[aria-label="完成晨会"]').element as HTMLButtonElement
    check.click()
    check.click()
    await flushPromises()
    expect(storedItems().map((item) => [item.status, item.startAt])).toEqual([
      ['completed', at(14, 9, 30)],
      ['pending', at(15, 9, 30)],
    ])
    expect(shown(wrapper)).toEqual(['晨会', '晨会'])
  })

  describe('a long list', () => {
    // Undated, so the list keeps the stored order; every fourth one done.
    const count = VIRTUAL_FROM * 4 + 10
    const titles = Array.from({ length: count }, (_, index) => `事项 ${index + 1}`)
    const done = titles.filter((_, index) => index % 4 === 0)
    // The first cards of the list, however many fit the view.
    const leading = (wrapper: VueWrapper, list: string[]) => {
      const cards = shown(wrapper)
      expect(cards.length).toBeGreaterThan(5)
      expect(cards.length).toBeLessThan(VIRTUAL_FROM)
      expect(cards).toEqual(list.slice(0, cards.length))
    }

    beforeEach(() => {
      vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] })
      vi.setSystemTime(at(14, 12))
      seedItems(
        titles.map((title, index) => makeItem(`item-${index}`, { title, status: index % 4 === 0 ? 'completed' : 'pending' })),
      )
    })

    it('counts every item and draws the first cards', async () => {
      const { wrapper } = await mountPage('/tasks')
      expect(wrapper.get('.list-count').text()).toBe(`${count} 项`)
      leading(wrapper, titles)
    })

    it('keeps what is drawn when an item is completed, and starts the other tabs from their first cards', async () => {
      const { wrapper } = await mountPage('/tasks')
      const before = shown(wrapper)
      await wrapper.get('[aria-label="完成事项 2"]').trigger('click')
      await flushPromises()
      expect(storedItems()[1].status).toBe('completed')
      expect(shown(wrapper)).toEqual(before)
      expect(wrapper.get('[data-item-id="item-1"]').classes()).toContain('completed')

      await button(wrapper, '已完成').trigger('click')
      const completed = titles.filter((title) => done.includes(title) || title === '事项 2')
      expect(wrapper.get('.list-count').text()).toBe(`${completed.length} 项`)
      leading(wrapper, completed)

      await button(wrapper, '全部').trigger('click')
      expect(wrapper.get('.list-count').text()).toBe(`${count} 项`)
      leading(wrapper, titles)
    })
  })

  it('switches the quick reminder on and off from the list', async () => {
    seedItems([
      makeItem('soon', { title: '三分钟后', startAt: at(14, 12, 3) }),
      makeItem('tomorrow', { title: '明早', startAt: at(15, 9) }),
      makeItem('undated', { title: '随时' }),
    ])
    const { wrapper } = await mountPage('/tasks')
    const now = Date.now()
    for (const title of ['三分钟后', '明早', '随时']) {
      await wrapper.get(`[aria-label="为 ${title} 开启提前 10 分钟提醒"]`).trigger('click')
    }
    await flushPromises()
    expect(Object.fromEntries(storedItems().map((item) => [item.id, item.reminderAt]))).toEqual({
      soon: now + 5_000,
      tomorrow: at(15, 8, 50),
      undated: now + 600_000,
    })
    await wrapper.get('[aria-label="关闭 明早 的提醒"]').trigger('click')
    await flushPromises()
    expect(storedItems().find((item) => item.id === 'tomorrow')?.reminderAt).toBeNull()
  })
})
