import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { makeItem, mountPage, nextFrame, seedItems, seedSessions, storedItems } from '../testing/itemPages'
import { waitUntil } from '../testing/waitUntil'

vi.stubEnv('TZ', 'Asia/Shanghai')

const at = (d: number, h: number, mi = 0) => new Date(2024, 4, d, h, mi).getTime()
const summary = (wrapper: VueWrapper, name: string) => wrapper.get(`[data-summary="${name}"]`).text()

function session(id: string, endedAt: number, actualSeconds: number) {
  return { id, itemId: null, focusTitle: null, plannedSeconds: actualSeconds, actualSeconds, startedAt: endedAt - actualSeconds * 1000, endedAt }
}

function clockAt(time: number) {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(time)
}

afterEach(() => {
  vi.useRealTimers()
  localStorage.clear()
  document.body.innerHTML = ''
})

describe('DashboardView', () => {
  it.each([
    [at(14, 10, 59), '早上好，今天先做重要的事。'],
    [at(14, 11, 0), '下午好，今天先做重要的事。'],
    [at(14, 18, 0), '晚上好，今天先做重要的事。'],
  ])('greets by the hour', async (time, greeting) => {
    clockAt(time)
    const { wrapper } = await mountPage('/')
    expect(wrapper.get('h1').text()).toBe(greeting)
    expect(wrapper.get('.page-description').text()).toBe('5月14日星期二。栖羽台已经把今天的安排放在一条清晰的时间线上。')
  })

  it('sums up the day: open and done items, the next one and today’s focus minutes', async () => {
    clockAt(at(14, 12))
    seedItems([
      makeItem('morning', { title: '站会', startAt: at(14, 9), status: 'completed' }),
      makeItem('past', { title: '回邮件', startAt: at(14, 11) }),
      makeItem('next', { title: '评审', startAt: at(14, 15, 30) }),
      makeItem('tomorrow', { title: '周报', startAt: at(15, 9) }),
      makeItem('later', { title: '规划', startAt: at(21, 9) }),
      makeItem('far', { title: '年会', startAt: at(30, 9) }),
      makeItem('farther', { title: '第四项', startAt: at(31, 9) }),
    ])
    seedSessions([session('s1', at(14, 10), 1500), session('s2', at(14, 11), 930), session('old', at(13, 23), 3000)])
    const { wrapper } = await mountPage('/')
    await flushPromises()
    expect(summary(wrapper, 'pending')).toContain('2 项未完成')
    expect(summary(wrapper, 'pending')).toContain('已完成 1 项')
    expect(summary(wrapper, 'next')).toContain('15:30')
    expect(summary(wrapper, 'next')).toContain('评审')
    // 2430 seconds: 40.5 minutes, halves upward.
    expect(summary(wrapper, 'focus')).toContain('41 分钟')
    expect(summary(wrapper, 'focus')).toContain('今天的专注时间已自动累计')
    expect(wrapper.findAll('.timeline-panel .item-title').map((title) => title.text())).toEqual(['站会', '回邮件', '评审'])
    expect(wrapper.findAll('.upcoming-row').map((row) => row.text())).toEqual(['5/15周报', '5/21规划', '5/30年会'])
  })

  it('reads "—" when every item of today is done, and the next one follows the store', async () => {
    clockAt(at(14, 12))
    seedItems([makeItem('done', { title: '站会', startAt: at(14, 9), status: 'completed' })])
    const { wrapper } = await mountPage('/')
    expect(summary(wrapper, 'next')).toContain('—')
    expect(summary(wrapper, 'next')).toContain('今天暂时没有安排')
    expect(summary(wrapper, 'focus')).toContain('完成第一轮后开始累计')

    await wrapper.get('[aria-label="将站会恢复为未完成"]').trigger('click')
    await flushPromises()
    expect(storedItems()[0].status).toBe('pending')
    expect(summary(wrapper, 'next')).toContain('09:00')
    expect(summary(wrapper, 'next')).toContain('站会')
  })

  it('sends an empty day to the task list with the editor open', async () => {
    clockAt(at(14, 12))
    const { wrapper, router } = await mountPage('/')
    expect(wrapper.get('.timeline-panel .empty-title').text()).toBe('今天还没有安排')
    expect(wrapper.get('.upcoming-empty').text()).toContain('未来几天还没有安排。')
    await wrapper.findAll('button').find((button) => button.text().includes('安排今天'))!.trigger('click')
    // The task list's chunk is fetched on its first visit.
    await waitUntil(() => expect(router.currentRoute.value.fullPath).toBe('/tasks'))
    await flushPromises()
    await nextFrame()
    await flushPromises()
    expect(wrapper.get('[role="dialog"] h2').text()).toBe('添加一项安排')
  })
})
