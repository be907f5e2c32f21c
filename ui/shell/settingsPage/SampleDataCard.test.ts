import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ONBOARDING_REPLAY_KEY } from '../onboardingFlags'
import * as pageReload from '../pageReload'
import { sampleDataService } from '../sampleData'
import ReplayGuideButton from './ReplayGuideButton.vue'
import SampleDataCard from './SampleDataCard.vue'
import { mountInSettingsPage } from './testSettingsPage'

const manifest = { itemIds: [], sessionIds: [], categoryIds: [], targetIds: [] }

async function mountCard(state: { on: boolean; allowed: boolean | Error }, busyKey = '') {
  vi.spyOn(sampleDataService, 'isEnabled').mockResolvedValue(state.on)
  vi.spyOn(sampleDataService, 'canEnable').mockImplementation(async () => {
    if (state.allowed instanceof Error) throw state.allowed
    return state.allowed
  })
  const { wrapper, page } = mountInSettingsPage(SampleDataCard, busyKey)
  await flushPromises()
  return { wrapper, page }
}

describe('SampleDataCard', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.spyOn(pageReload, 'reloadPage').mockImplementation(() => {})
  })
  afterEach(() => vi.useRealTimers())

  it.each([
    [{ on: true, allowed: false }, '示例数据模式已开启', '示例记录带有明确标记；清除时只删除由示例模式创建的内容。', 'sample-clear', '清除全部示例', false],
    [{ on: false, allowed: true }, '示例数据模式', '仅空白工位可以加载，避免示例和真实记录混在一起。', 'sample-load', '加载示例工位', false],
    [{ on: false, allowed: false }, '示例数据模式', '当前已有真实使用数据，为避免混入记录，示例模式不可开启。', 'sample-load', '加载示例工位', true],
    [{ on: false, allowed: new Error('读不到') }, '示例数据模式', '当前已有真实使用数据，为避免混入记录，示例模式不可开启。', 'sample-load', '加载示例工位', true],
  ])('shows %o', async (state, kicker, text, testId, label, disabled) => {
    const { wrapper } = await mountCard(state)
    expect(wrapper.get('.card-kicker').text()).toBe(kicker)
    expect(wrapper.get('.sample-card-text').text()).toBe(text)
    const button = wrapper.get(`[data-testid="${testId}"]`)
    expect(button.text()).toBe(label)
    expect(button.attributes('disabled') !== undefined).toBe(disabled)
  })

  it('loads, tells the user and reloads after 700 ms', async () => {
    let release: () => void = () => {}
    vi.spyOn(sampleDataService, 'enable').mockImplementation(
      () => new Promise((resolve) => (release = () => resolve(manifest))),
    )
    const { wrapper, page } = await mountCard({ on: false, allowed: true })
    // Twice while the first load runs: one load.
    await wrapper.get('[data-testid="sample-load"]').trigger('click')
    await wrapper.get('[data-testid="sample-load"]').trigger('click')
    expect(wrapper.get('[data-testid="sample-load"]').text()).toBe('准备中…')
    release()
    await flushPromises()
    expect(sampleDataService.enable).toHaveBeenCalledTimes(1)
    expect(page.showToast).toHaveBeenCalledWith('示例工位已准备好，即将刷新应用')
    expect(page.busyKey.value).toBe('')
    await vi.advanceTimersByTimeAsync(699)
    expect(pageReload.reloadPage).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(pageReload.reloadPage).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['the refusal', new Error('当前已经有使用数据。为避免混入真实记录，只能在空白工位中加载示例。'), '当前已经有使用数据。为避免混入真实记录，只能在空白工位中加载示例。'],
    ['a plain text', 'database error', '无法加载示例数据'],
  ])('shows %s of a failed load and does not reload', async (_label, failure, toast) => {
    vi.spyOn(sampleDataService, 'enable').mockRejectedValue(failure)
    const { wrapper, page } = await mountCard({ on: false, allowed: true })
    await wrapper.get('[data-testid="sample-load"]').trigger('click')
    await flushPromises()
    await vi.advanceTimersByTimeAsync(1_000)
    expect(page.showToast).toHaveBeenCalledWith(toast)
    expect(page.busyKey.value).toBe('')
    expect(pageReload.reloadPage).not.toHaveBeenCalled()
  })

  it.each([
    [false, false],
    [true, true],
  ])('clears only after a yes (answer %s)', async (answer, cleared) => {
    vi.stubGlobal('confirm', vi.fn(async () => answer))
    const disable = vi.spyOn(sampleDataService, 'disable').mockResolvedValue(true)
    const { wrapper, page } = await mountCard({ on: true, allowed: true })
    await wrapper.get('[data-testid="sample-clear"]').trigger('click')
    await flushPromises()
    expect(window.confirm).toHaveBeenCalledWith(
      '将删除由“示例数据模式”创建的待办、专注记录和启动项。你后来自己创建的数据不会受影响。确定清除吗？',
    )
    expect(disable).toHaveBeenCalledTimes(cleared ? 1 : 0)
    expect(page.showToast).toHaveBeenCalledTimes(cleared ? 1 : 0)
    if (cleared) expect(page.showToast).toHaveBeenCalledWith('示例数据已清除，即将刷新应用')
  })

  it('shows the busy label while its own action runs', async () => {
    const { wrapper } = await mountCard({ on: true, allowed: true }, 'sample-data')
    expect(wrapper.get('[data-testid="sample-clear"]').text()).toBe('清除中…')
    expect(wrapper.get('[data-testid="sample-clear"]').attributes('disabled')).toBeDefined()
  })
})

describe('ReplayGuideButton', () => {
  it('asks for the guide at the next start and reloads at once', async () => {
    localStorage.clear()
    const reload = vi.spyOn(pageReload, 'reloadPage').mockImplementation(() => {})
    const wrapper = mount(ReplayGuideButton)
    await wrapper.get('button').trigger('click')
    expect(localStorage.getItem(ONBOARDING_REPLAY_KEY)).toBe('true')
    expect(reload).toHaveBeenCalledTimes(1)
  })
})
