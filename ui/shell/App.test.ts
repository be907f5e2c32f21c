import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import App from './App.vue'
import { answerByName, installFakeBridge } from '../testing/fakeBridge'
import { PREVIEW_SETTINGS_KEY } from './settings'

const hooks = vi.hoisted(() => ({
  stopPoller: vi.fn(),
  loadItems: vi.fn(async () => {}),
  initializeVault: vi.fn(async () => {}),
}))

vi.mock('./startup', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./startup')>()
  return {
    ...actual,
    loadItems: hooks.loadItems,
    initializeVault: hooks.initializeVault,
    lockVault: vi.fn(async () => {}),
    noteVaultActivity: vi.fn(),
    decideFirstRunGuide: vi.fn(async () => false),
    onReminderEvent: vi.fn(),
    startReminderPoller: vi.fn(() => hooks.stopPoller),
    checkForUpdateSilently: vi.fn(async () => {}),
  }
})

const startup = await import('./startup')

async function mountApp(path = '/') {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: ['/', '/tasks', '/focus', '/calendar', '/launcher', '/reports', '/settings'].map((route) => ({
      path: route,
      component: defineComponent(() => () => h('p', { class: 'view' }, route)),
    })),
  })
  await router.push(path)
  const wrapper = mount(App, { global: { plugins: [createPinia(), router] } })
  await flushPromises()
  return wrapper
}

describe('App', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.clearAllMocks()
    startup.itemsLoadError.value = ''
    // As the real load does: a new attempt clears the previous failure first.
    hooks.loadItems.mockImplementation(async () => {
      startup.itemsLoadError.value = ''
    })
  })
  afterEach(() => {
    vi.useRealTimers()
    delete document.documentElement.dataset.appMounted
    localStorage.clear()
  })

  it('marks the document and announces the mount', async () => {
    const mark = vi.spyOn(performance, 'mark')
    const listener = vi.fn()
    window.addEventListener('quillharbor:mounted', listener)
    try {
      await mountApp()
      expect(document.documentElement.dataset.appMounted).toBe('true')
      expect(mark).toHaveBeenCalledWith('quillharbor:mounted')
      expect(listener).toHaveBeenCalledTimes(1)
    } finally {
      window.removeEventListener('quillharbor:mounted', listener)
    }
  })

  it.each([
    ['every load succeeds', () => {}, 0],
    [
      'the settings cannot be read',
      () => localStorage.setItem(PREVIEW_SETTINGS_KEY, '{broken'),
      1,
    ],
    [
      'the vault cannot be read',
      () => hooks.initializeVault.mockRejectedValueOnce('保险库不可用'),
      1,
    ],
    [
      'both fail',
      () => {
        localStorage.setItem(PREVIEW_SETTINGS_KEY, '{broken')
        hooks.initializeVault.mockRejectedValueOnce('保险库不可用')
      },
      2,
    ],
  ])('runs the rest of the start-up when %s', async (_label, arrange, failures) => {
    const console_ = vi.spyOn(console, 'error').mockImplementation(() => {})
    arrange()
    const wrapper = await mountApp()

    expect(console_).toHaveBeenCalledTimes(failures)
    expect(startup.decideFirstRunGuide).toHaveBeenCalled()
    expect(startup.startReminderPoller).toHaveBeenCalledTimes(1)

    const reminder = new CustomEvent('quillharbor:reminder', { detail: { id: 'r1' } })
    window.dispatchEvent(reminder)
    expect(startup.onReminderEvent).toHaveBeenCalledWith(reminder)
    window.dispatchEvent(new Event('pointerdown'))
    window.dispatchEvent(new Event('keydown'))
    window.dispatchEvent(new Event('focus'))
    expect(startup.noteVaultActivity).toHaveBeenCalledTimes(3)

    await vi.advanceTimersByTimeAsync(5_999)
    expect(startup.checkForUpdateSilently).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(startup.checkForUpdateSilently).toHaveBeenCalledTimes(1)
    wrapper.unmount()
  })

  const damaged =
    '无法读取存储文件“/home/u/.local/share/com.quillharbor.desktop/settings.json”：内容不是有效的 JSON，文件已损坏，保持原样未被改动'
  it.each<[string, () => void, string]>([
    [
      'the store refuses the damaged file',
      () => installFakeBridge(answerByName({ 'plugin:store|load': () => Promise.reject(damaged) })),
      damaged,
    ],
    ['the preview entry is not JSON', () => localStorage.setItem(PREVIEW_SETTINGS_KEY, '{broken'), '无法读取设置，当前显示默认外观'],
  ])('tells once at start why the settings were not read when %s', async (_label, arrange, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    arrange()
    const wrapper = await mountApp()
    const notice = () => (wrapper.find('[data-notice="settings"]').exists() ? wrapper.get('[data-notice="settings"] span').text() : null)
    expect(notice()).toBe(text)
    // It stays, also over a change of page, until the user puts it away.
    await vi.advanceTimersByTimeAsync(60_000)
    expect(notice()).toBe(text)
    await wrapper.get('[data-notice="settings"] button').trigger('click')
    expect(notice()).toBeNull()
    expect(wrapper.find('.view').exists()).toBe(true)
    wrapper.unmount()
  })

  it('shows no notice when the settings were read', async () => {
    const wrapper = await mountApp()
    expect(wrapper.find('[data-notice]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('takes everything down when it is unmounted', async () => {
    const wrapper = await mountApp()
    wrapper.unmount()
    expect(hooks.stopPoller).toHaveBeenCalledTimes(1)
    expect(startup.lockVault).toHaveBeenCalledTimes(1)

    window.dispatchEvent(new Event('quillharbor:reminder'))
    window.dispatchEvent(new Event('keydown'))
    await vi.advanceTimersByTimeAsync(10_000)
    expect(startup.onReminderEvent).not.toHaveBeenCalled()
    expect(startup.noteVaultActivity).not.toHaveBeenCalled()
    expect(startup.checkForUpdateSilently).not.toHaveBeenCalled()
  })

  it('starts nothing when it is taken down before the loads finish', async () => {
    let finish!: () => void
    hooks.loadItems.mockImplementationOnce(() => new Promise<void>((resolve) => (finish = resolve)))
    const wrapper = await mountApp()
    wrapper.unmount()
    finish()
    await flushPromises()
    expect(startup.startReminderPoller).not.toHaveBeenCalled()
    expect(vi.getTimerCount()).toBe(0)
  })

  it('follows the stored sidebar state once the settings are read', async () => {
    localStorage.setItem(PREVIEW_SETTINGS_KEY, JSON.stringify({ sidebarCollapsed: true }))
    const wrapper = await mountApp()
    expect(wrapper.get('.app-shell').classes()).toContain('sidebar-collapsed')
    expect(wrapper.get('.sidebar').classes()).toContain('collapsed')
    expect(wrapper.get('.sidebar-toggle').attributes('aria-label')).toBe('展开侧栏')

    await wrapper.get('.sidebar-toggle').trigger('click')
    expect(wrapper.get('.app-shell').classes()).not.toContain('sidebar-collapsed')
    expect(wrapper.get('.sidebar-toggle').attributes('aria-label')).toBe('收起侧栏')
    expect(JSON.parse(localStorage.getItem(PREVIEW_SETTINGS_KEY)!).sidebarCollapsed).toBe(false)
  })

  it('shows the sidebar entries in their order with the settings link at the bottom', async () => {
    const wrapper = await mountApp()
    const labels = wrapper.findAll('.sidebar-nav .sidebar-link').map((link) => [link.attributes('href'), link.text()])
    expect(labels).toEqual([
      ['/', '今日概览'],
      ['/tasks', '待办事项'],
      ['/focus', '番茄钟'],
      ['/calendar', '日历'],
      ['/launcher', '应用与网站'],
      ['/reports', '效率报告'],
    ])
    expect(wrapper.get('.sidebar-bottom .sidebar-link').attributes('title')).toBe('设置')
    expect(wrapper.get('.sidebar-nav .router-link-active').text()).toBe('今日概览')
  })

  it('shows the error banner instead of the view while the items load failed', async () => {
    const wrapper = await mountApp()
    startup.itemsLoadError.value = '数据库已锁定'
    await flushPromises()
    expect(wrapper.find('.view').exists()).toBe(false)
    expect(wrapper.get('.global-error').attributes('role')).toBe('alert')
    expect(wrapper.get('.global-error').text()).toContain('数据加载失败')

    hooks.loadItems.mockClear()
    await wrapper.get('.global-error button').trigger('click')
    await flushPromises()
    expect(hooks.loadItems).toHaveBeenCalledTimes(1)
    expect(wrapper.find('.global-error').exists()).toBe(false)
    expect(wrapper.find('.view').exists()).toBe(true)
  })
})
