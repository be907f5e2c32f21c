import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { makeItem, mountPage, seedItems, seedSessions } from '../testing/itemPages'
import { answerByName, installFakeBridge } from '../testing/fakeBridge'
import { exportReport } from './reportExporter'

vi.stubEnv('TZ', 'Asia/Shanghai')

// The exporter draws on a canvas that jsdom does not have; its own tests cover it.
vi.mock('./reportExporter', () => ({ exportReport: vi.fn() }))

// Wednesday 16 December 2026, 15:00
const NOW = new Date(2026, 11, 16, 15).getTime()
const at = (m: number, d: number, h = 10) => new Date(2026, m - 1, d, h).getTime()

function session(id: string, endedAt: number, actualSeconds: number) {
  return { id, itemId: null, focusTitle: null, plannedSeconds: actualSeconds, actualSeconds, startedAt: endedAt - actualSeconds * 1000, endedAt }
}

async function openReports(now = NOW) {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(now)
  const { wrapper } = await mountPage('/reports')
  await flushPromises()
  return wrapper
}

const kicker = (wrapper: VueWrapper) => wrapper.get('[data-part="period"]').text()
const summary = (wrapper: VueWrapper) => wrapper.get('.reports-summary').text()
const optionLabels = (wrapper: VueWrapper) => wrapper.findAll('select[name="period"] option').map((o) => o.text())
const card = (wrapper: VueWrapper, key: string) => wrapper.get(`[data-metric="${key}"]`).text()

afterEach(() => {
  vi.mocked(exportReport).mockReset()
  vi.useRealTimers()
  localStorage.clear()
  document.body.innerHTML = ''
})

describe('ReportsView', () => {
  it('opens on the running week and keeps each mode’s own selection', async () => {
    const wrapper = await openReports()
    expect(kicker(wrapper)).toBe('2026/12/14 - 2026/12/20 · 截至当前')
    expect(summary(wrapper).startsWith('本周')).toBe(true)
    expect(optionLabels(wrapper)).toHaveLength(12)
    expect(optionLabels(wrapper)[0]).toBe('本周 · 12/14 - 12/20')

    await wrapper.get('select[name="period"]').setValue(String(at(12, 7, 0)))
    expect(kicker(wrapper)).toBe('2026/12/7 - 2026/12/13')
    expect(summary(wrapper).startsWith('该周')).toBe(true)

    await wrapper.get('[data-mode="monthly"]').trigger('click')
    expect(optionLabels(wrapper)).toEqual(['本月 · 2026年12月', '2026年11月', '2026年10月', '2026年9月', '2026年8月', '2026年7月'])
    expect(kicker(wrapper)).toBe('2026年12月 · 截至当前')
    expect(summary(wrapper).startsWith('本月')).toBe(true)
    expect(wrapper.get('.reports-full-header').text()).toContain('每周的完成与专注趋势')
    expect(wrapper.findAll('.tone-primary .report-bar')).toHaveLength(5)
    await wrapper.get('select[name="period"]').setValue(String(at(11, 1, 0)))
    expect(summary(wrapper).startsWith('该月')).toBe(true)

    await wrapper.get('[data-mode="weekly"]').trigger('click')
    expect(kicker(wrapper)).toBe('2026/12/7 - 2026/12/13')
    expect((wrapper.get('select[name="period"]').element as HTMLSelectElement).value).toBe(String(at(12, 7, 0)))
  })

  it('charts a four-week February in the five columns of every month, a week in seven', async () => {
    const wrapper = await openReports(new Date(2027, 2, 10, 15).getTime())
    const columns = () => wrapper.findAll('.report-bars').map((bars) => (bars.element as HTMLElement).style.getPropertyValue('--columns'))
    expect(columns()).toEqual(['7', '7'])
    await wrapper.get('[data-mode="monthly"]').trigger('click')
    await wrapper.get('select[name="period"]').setValue(String(new Date(2027, 1, 1).getTime()))
    expect(kicker(wrapper)).toBe('2027年2月')
    expect(wrapper.findAll('.tone-primary .report-bar-label').map((label) => label.text())).toEqual(['第 1 周', '第 2 周', '第 3 周', '第 4 周'])
    expect(columns()).toEqual(['5', '5'])
  })

  it('guides a first-time user and still shows the cards, charts and exports', async () => {
    const wrapper = await openReports()
    const guide = wrapper.get('[data-part="empty-guide"]')
    expect(guide.text()).toContain('报告正在等待第一条记录')
    expect(guide.findAll('a').map((a) => [a.text(), a.attributes('href')])).toEqual([
      ['添加待办', '/tasks?create=1'],
      ['开始专注', '/focus'],
    ])
    expect(wrapper.findAll('.summary-card')).toHaveLength(4)
    expect(card(wrapper, 'sessions')).toContain('暂无专注记录')
    expect(wrapper.get('.reports-details').text()).toContain('等待第一条专注记录')
    expect(wrapper.get('[data-action="export-pdf"]').attributes('disabled')).toBeUndefined()
    // all bars are 2 % stubs
    expect(wrapper.findAll('.report-bar').map((b) => b.attributes('style'))).toEqual(Array(14).fill('height: 2%;'))
  })

  it('shows the week’s figures, changes and charts', async () => {
    seedItems([
      makeItem('a', { status: 'completed', completedAt: at(12, 14), priority: 'high', startAt: at(12, 14) }),
      makeItem('b', { status: 'completed', completedAt: at(12, 15), startAt: at(12, 15) }),
      makeItem('c', { dueAt: at(12, 15), startAt: at(12, 15) }),
      makeItem('last', { status: 'completed', completedAt: at(12, 8), startAt: at(12, 8) }),
    ])
    seedSessions([session('s1', at(12, 15), 1500), session('s2', at(12, 15, 11), 1500), session('old', at(12, 9), 3000)])
    const wrapper = await openReports()
    expect(wrapper.find('[data-part="empty-guide"]').exists()).toBe(false)
    expect(summary(wrapper)).toBe('本周已完成 2 项，比上一周期多 1 项；累计专注 50 分钟。')
    expect(wrapper.get('.reports-metrics').attributes('aria-label')).toBe('2026/12/14 - 2026/12/20基础摘要')
    expect(card(wrapper, 'completed')).toContain('增加 1 项')
    expect(card(wrapper, 'focus')).toContain('50分钟')
    expect(card(wrapper, 'focus')).toContain('与上一周期持平')
    expect(card(wrapper, 'overdue')).toContain('1')
    expect(card(wrapper, 'sessions')).toContain('12/15周二投入最多')
    const [items, focus] = wrapper.findAll('.report-bars')
    expect(items.attributes('aria-label')).toBe('周一1项，周二1项，周三0项，周四0项，周五0项，周六0项，周日0项')
    expect(focus.attributes('aria-label')).toBe('周一0分钟，周二50分钟，周三0分钟，周四0分钟，周五0分钟，周六0分钟，周日0分钟')
    expect(wrapper.get('.reports-details').text()).toContain('完成 1 项高优先级事项，共安排 3 项。')
    expect(wrapper.get('.reports-details').text()).toContain('1 项 · 50 分钟')
  })

  type Outcome = () => Promise<string | null>
  it.each<[string, 'png' | 'pdf', Outcome, string | null, string | null]>([
    ['a saved image', 'png', async () => '/home/u/r.png', '报告图片已保存', null],
    ['a saved PDF', 'pdf', async () => '/home/u/r.pdf', 'PDF 报告已保存', null],
    ['a cancelled dialog', 'png', async () => null, null, null],
    // the core answers with a plain sentence, which is not shown as such
    ['a refusal by the core', 'pdf', async () => Promise.reject('报告只能导出为 .png 或 .pdf 文件'), null, '报告导出失败'],
    ['an image failure', 'pdf', async () => Promise.reject(new Error('报告图片生成失败')), null, '报告图片生成失败'],
  ])('an export with %s', async (_what, format, outcome, success, failure) => {
    const wrapper = await openReports()
    let finish: () => void = () => {}
    vi.mocked(exportReport).mockImplementation(
      () => new Promise((resolve, reject) => (finish = () => outcome().then(resolve, reject))),
    )
    await wrapper.get(`[data-action="export-${format}"]`).trigger('click')
    expect(wrapper.get(`[data-action="export-${format}"]`).text()).toBe('生成中…')
    expect(wrapper.findAll('.reports-exports button').every((b) => b.attributes('disabled') !== undefined)).toBe(true)
    // a second click while one runs starts nothing
    await wrapper.get('[data-action="export-png"]').trigger('click')
    expect(exportReport).toHaveBeenCalledTimes(1)
    expect(vi.mocked(exportReport).mock.calls[0].slice(1)).toEqual(['2026/12/14 - 2026/12/20', format])
    finish()
    await flushPromises()
    expect(wrapper.find('.reports-inline-success').exists() ? wrapper.get('.reports-inline-success').text() : null).toBe(success)
    expect(wrapper.find('.reports-inline-error').exists() ? wrapper.get('.reports-inline-error').text() : null).toBe(failure)
    expect(wrapper.findAll('.reports-exports button').map((b) => b.text())).toEqual(['导出图片', '导出 PDF'])
    // the report stays
    expect(wrapper.find('.reports-summary').exists()).toBe(true)
  })

  it('offers a reload when the records cannot be read', async () => {
    const { bridge } = installFakeBridge(
      answerByName({
        get_data_directory: () => ({ path: '/d', databaseUrl: 'sqlite:/d/quillharbor.db', defaultPath: '/d', isCustom: false, totalBytes: 0 }),
        'plugin:sql|load': () => Promise.reject('数据库不可用'),
      }),
    )
    const wrapper = await openReports()
    const alert = wrapper.get('.reports-failed')
    expect(alert.text()).toContain('报告加载失败')
    expect(alert.text()).toContain('报告数据加载失败，请稍后重试')
    const loads = () => bridge.invoke.mock.calls.filter(([name]) => name === 'plugin:sql|load').length
    const before = loads()
    await wrapper.get('[data-action="reload"]').trigger('click')
    await flushPromises()
    expect(loads()).toBeGreaterThan(before)
    expect(wrapper.find('.reports-failed').exists()).toBe(true)
  })
})
