import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { TIMER_STATE_KEY } from './focusTimer'
import { makeItem, mountPage, seedItems, seedSessions, storedSessions } from '../testing/itemPages'

const seams = vi.hoisted(() => ({
  notify: vi.fn(async (_title: string, _body: string) => true),
  confirm: vi.fn(async (_text: string) => true),
}))
vi.mock('../platform/systemNotifications', () => ({ notify: seams.notify }))
vi.mock('../platform/confirm', () => ({ askConfirmation: seams.confirm }))

vi.stubEnv('TZ', 'Asia/Shanghai')

const at = (d: number, h: number, mi = 0) => new Date(2024, 4, d, h, mi).getTime()
const NOW = at(14, 12)

function session(id: string, endedAt: number, actualSeconds: number, focusTitle: string | null = null) {
  return { id, itemId: null, focusTitle, plannedSeconds: actualSeconds, actualSeconds, startedAt: endedAt - actualSeconds * 1000, endedAt }
}

const button = (wrapper: VueWrapper, text: string) => {
  const found = wrapper.findAll('button').find((candidate) => candidate.text().trim() === text)
  if (!found) throw new Error(`no button "${text}"`)
  return found
}
const stat = (wrapper: VueWrapper, name: string) => wrapper.get(`[data-stat="${name}"]`).text()

beforeEach(() => {
  vi.clearAllMocks()
  seams.notify.mockResolvedValue(true)
  seams.confirm.mockResolvedValue(true)
  // setImmediate stays real: flushing the pages' promises relies on it.
  vi.useFakeTimers({
    toFake: ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame'],
  })
  vi.setSystemTime(NOW)
})

afterEach(() => {
  vi.useRealTimers()
  localStorage.clear()
  document.body.innerHTML = ''
})

describe('PomodoroView', () => {
  it('shows today’s figures and the last 30 days', async () => {
    seedSessions([
      session('today-1', at(14, 9, 30), 1500, '整理首页交互方案'),
      session('today-2', at(14, 11, 5), 900),
      session('yesterday', at(13, 23, 50), 3000, '晚间复盘'),
      session('month-old', NOW - 31 * 86_400_000, 1500, '太久以前'),
    ])
    const { wrapper } = await mountPage('/focus')
    expect([stat(wrapper, 'count'), stat(wrapper, 'minutes'), stat(wrapper, 'rhythm')]).toEqual(['2', '40', '进行中'])
    expect(stat(wrapper, 'history-count')).toBe('3 条')
    expect(wrapper.findAll('.history-row').map((row) => row.get('.history-text').text())).toEqual([
      '整理首页交互方案5/14 09:30 · 25 分钟',
      '未填写专注内容5/14 11:05 · 15 分钟',
      '晚间复盘5/13 23:50 · 50 分钟',
    ])
  })

  it('keeps an entry when the deletion is declined, and removes it on yes', async () => {
    seedSessions([session('a', at(14, 9), 1500, '甲'), session('b', at(14, 10), 1500, '乙')])
    const { wrapper } = await mountPage('/focus')
    seams.confirm.mockResolvedValueOnce(false)
    await wrapper.get('[data-session-id="a"] button').trigger('click')
    await flushPromises()
    expect(seams.confirm).toHaveBeenCalledWith('删除这条专注记录？')
    expect(storedSessions().map((entry) => entry.id)).toEqual(['a', 'b'])

    await wrapper.get('[data-session-id="a"] button').trigger('click')
    await flushPromises()
    expect(storedSessions().map((entry) => entry.id)).toEqual(['b'])
    expect(wrapper.findAll('.history-row')).toHaveLength(1)
    expect(stat(wrapper, 'count')).toBe('1')
  })

  it('runs a one-minute focus to its end, stores it once and waits with a break, even when the notification never answers', async () => {
    seams.notify.mockImplementation(() => new Promise(() => {}))
    seedItems([makeItem('item-1', { title: '写周报', notes: '先列提纲', startAt: at(14, 15) })])
    const { wrapper } = await mountPage('/focus')
    expect(wrapper.get('.countdown').text()).toBe('25:00')
    expect(wrapper.get('[data-phase="badge"]').text()).toBe('专注中')

    await wrapper.get('input[type="number"]').setValue('0')
    await wrapper.get('input[type="number"]').trigger('change')
    expect((wrapper.get('input[type="number"]').element as HTMLInputElement).value).toBe('1')
    expect(wrapper.get('.countdown').text()).toBe('01:00')
    await wrapper.get('select[name="linked-item"]').setValue('item-1')
    expect(wrapper.get('.goal-card h2').text()).toBe('写周报')
    expect(wrapper.get('.goal-card .goal-text').text()).toBe('先列提纲')

    const started = Date.now()
    await button(wrapper, '开始专注').trigger('click')
    expect(button(wrapper, '暂停').exists()).toBe(true)
    expect(wrapper.get('select[name="linked-item"]').attributes('disabled')).toBeDefined()
    expect(wrapper.findAll('[data-minutes]').every((preset) => preset.attributes('disabled') !== undefined)).toBe(true)

    await vi.advanceTimersByTimeAsync(30_000)
    expect(wrapper.get('.countdown').text()).toBe('00:30')
    await vi.advanceTimersByTimeAsync(30_000)
    await flushPromises()

    expect(storedSessions()).toEqual([
      expect.objectContaining({ itemId: 'item-1', focusTitle: '写周报', plannedSeconds: 60, actualSeconds: 60, startedAt: started, endedAt: started + 60_000 }),
    ])
    expect(seams.notify).toHaveBeenCalledExactlyOnceWith('专注完成', '“写周报”完成一轮，休息一下。')
    expect(wrapper.get('[data-phase="badge"]').text()).toBe('休息中')
    expect(wrapper.get('.countdown').text()).toBe('05:00')
    expect(wrapper.get('.dial-caption').text()).toBe('起身活动一下')
    expect(button(wrapper, '开始专注').exists()).toBe(true)
    expect(wrapper.findAll('.history-row')).toHaveLength(1)
    expect(stat(wrapper, 'minutes')).toBe('1')

    await vi.advanceTimersByTimeAsync(60_000)
    expect(storedSessions()).toHaveLength(1)
    expect(JSON.parse(localStorage.getItem(TIMER_STATE_KEY)!)).toMatchObject({ mode: 'break', running: false, itemId: 'item-1' })
  })

  it('finishes a phase whose end passed while the page was away as soon as it is shown', async () => {
    localStorage.setItem(
      TIMER_STATE_KEY,
      JSON.stringify({
        mode: 'focus',
        totalSeconds: 1500,
        remaining: 1500,
        running: true,
        endAt: NOW - 15 * 60_000,
        startedAt: NOW - 40 * 60_000,
        itemId: null,
        focusTitle: '  读论文 ',
      }),
    )
    const { wrapper } = await mountPage('/focus')
    await flushPromises()
    expect(storedSessions()).toEqual([
      expect.objectContaining({ focusTitle: '读论文', actualSeconds: 1500, startedAt: NOW - 40 * 60_000, endedAt: NOW }),
    ])
    expect(seams.notify).toHaveBeenCalledWith('专注完成', '这一轮完成了，休息一下。')
    expect(wrapper.get('.countdown').text()).toBe('05:00')
    expect(wrapper.get('.history-title').text()).toBe('读论文')
  })

  it('shows the defaults and still the history for a stored timer that is not JSON', async () => {
    localStorage.setItem(TIMER_STATE_KEY, '{broken')
    seedSessions([session('a', at(14, 9), 1500, '甲')])
    const { wrapper } = await mountPage('/focus')
    expect(wrapper.get('.countdown').text()).toBe('25:00')
    expect(wrapper.get('[data-minutes="25"]').classes()).toContain('active')
    expect(wrapper.findAll('.history-row')).toHaveLength(1)
  })
})
