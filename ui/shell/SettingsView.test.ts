import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import type { DataDirectoryStatus } from '../platform/commands'
import { answerByName, installFakeBridge } from '../testing/fakeBridge'
import { waitUntil } from '../testing/waitUntil'

const seams = vi.hoisted(() => ({
  ensureNotificationPermission: vi.fn(async () => true),
  notify: vi.fn(async (_title: string, _body: string) => true),
  lockVaultBeforeMove: vi.fn(async () => {}),
}))
vi.mock('../platform/systemNotifications', () => ({
  ensureNotificationPermission: seams.ensureNotificationPermission,
  notify: seams.notify,
}))
vi.mock('./startup', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./startup')>()),
  unloadVaultForMove: seams.lockVaultBeforeMove,
}))

const customStatus: DataDirectoryStatus = {
  path: '/mnt/data/栖羽台数据',
  databaseUrl: 'sqlite:/mnt/data/栖羽台数据/quillharbor.db',
  defaultPath: '/home/u/.local/share/quillharbor',
  isCustom: true,
  totalBytes: 3 * 1024 * 1024,
}

/** A fresh page: the data-folder status is read once per page life. */
async function mountSettings(query = '') {
  vi.resetModules()
  const { default: SettingsView } = await import('./SettingsView.vue')
  const { useSettingsStore } = await import('./settings')
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/settings', component: SettingsView }],
  })
  await router.push(`/settings${query}`)
  const pinia = createPinia()
  setActivePinia(pinia)
  const wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [pinia, router] } })
  await flushPromises()
  return { wrapper, router, settings: useSettingsStore() }
}

// Each case's page goes away after it, with the status line it drew on the document's body.
enableAutoUnmount(afterEach)

// The status line is drawn on the document's body, outside the page.
const toast = () => document.body.querySelector('.toast')?.textContent?.trim() ?? ''
const button = (wrapper: VueWrapper, text: string) => {
  const found = wrapper.findAll('button').find((candidate) => candidate.text().includes(text))
  if (!found) throw new Error(`no button "${text}"`)
  return found
}

function desktopCore(table: Parameters<typeof answerByName>[0] = {}) {
  return installFakeBridge(
    answerByName({
      get_data_directory: () => customStatus,
      'plugin:app|version': () => '0.2.0',
      'plugin:dialog|open': () => '/mnt/disk',
      'plugin:path|join': (args) => (args.paths as string[]).join('/'),
      schedule_data_directory_change: (args) => args.path,
      open_data_directory: () => null,
      'plugin:process|restart': () => new Promise(() => {}),
      ...table,
    }),
  )
}

beforeEach(async () => {
  vi.clearAllMocks()
  seams.ensureNotificationPermission.mockResolvedValue(true)
  seams.notify.mockResolvedValue(true)
  seams.lockVaultBeforeMove.mockResolvedValue(undefined)
})

describe('the section query', () => {
  it.each([
    ['', 'appearance'],
    ['?section=about', 'about'],
    ['?section=data', 'data'],
    ['?section=accounts', 'accounts'],
    ['?section=nowhere', 'appearance'],
    ['?section=', 'appearance'],
  ])('"/settings%s" opens %s', async (query, section) => {
    const { wrapper } = await mountSettings(query)
    expect(wrapper.get('.settings-content').attributes('data-active-section')).toBe(section)
    expect(wrapper.get('.settings-nav-button.active').attributes('data-section')).toBe(section)
  })

  it('follows a change of the query, while a section button leaves the address alone', async () => {
    const { wrapper, router } = await mountSettings()
    await router.push('/settings?section=reminders')
    await flushPromises()
    expect(wrapper.get('.settings-content').attributes('data-active-section')).toBe('reminders')

    await wrapper.get('[data-section="about"]').trigger('click')
    expect(wrapper.get('.settings-content').attributes('data-active-section')).toBe('about')
    expect(router.currentRoute.value.fullPath).toBe('/settings?section=reminders')
  })
})

describe('busy keys', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  it.each([
    ['theme', '', '[data-theme-option="dark"]', 'setTheme', '明暗模式已保存', '无法保存明暗模式'],
    ['skin', '', '[data-skin-option="berry"]', 'setSkin', '视觉皮肤已切换', '无法保存视觉皮肤'],
    [
      'autostart',
      '?section=reminders',
      '[data-testid="autostart-switch"]',
      'setAutoStart',
      '已关闭开机启动',
      '无法修改开机启动，请检查系统权限。',
    ],
  ] as const)('%s: the control is disabled while it runs and free again after a failure', async (_key, query, selector, action, success, failure) => {
    const { wrapper, settings } = await mountSettings(query)
    let settle!: (failed: boolean) => void
    vi.spyOn(settings, action).mockImplementation(
      () => new Promise<void>((resolve, reject) => (settle = (failed) => (failed ? reject('写入失败') : resolve()))),
    )

    await wrapper.get(selector).trigger('click')
    expect(wrapper.get(selector).attributes('disabled')).toBeDefined()
    settle(true)
    await flushPromises()
    expect(wrapper.get(selector).attributes('disabled')).toBeUndefined()
    expect(toast()).toBe(failure)

    await wrapper.get(selector).trigger('click')
    settle(false)
    await flushPromises()
    expect(wrapper.get(selector).attributes('disabled')).toBeUndefined()
    expect(toast()).toBe(success)
  })

  it('shows the failure message of an error object when storing the theme fails', async () => {
    const { wrapper, settings } = await mountSettings()
    vi.spyOn(settings, 'setTheme').mockRejectedValue(new Error('磁盘已满'))
    await wrapper.get('[data-theme-option="system"]').trigger('click')
    await flushPromises()
    expect(toast()).toBe('磁盘已满')
  })

  it('saves the theme that is already active again', async () => {
    const { wrapper, settings } = await mountSettings()
    const setTheme = vi.spyOn(settings, 'setTheme').mockResolvedValue()
    await wrapper.get('[data-theme-option="light"]').trigger('click')
    await flushPromises()
    expect(setTheme).toHaveBeenCalledWith('light')
    expect(toast()).toBe('明暗模式已保存')
  })

  it('tells start at log-on by what the system reports afterwards', async () => {
    const { wrapper, settings } = await mountSettings('?section=reminders')
    vi.spyOn(settings, 'setAutoStart').mockImplementation(async () => {
      settings.autoStart = true
    })
    await wrapper.get('[data-testid="autostart-switch"]').trigger('click')
    await flushPromises()
    expect(toast()).toBe('已开启开机启动')
    expect(wrapper.get('[data-testid="autostart-switch"]').attributes('aria-checked')).toBe('true')
  })

  it.each([
    ['permitted and shown', true, true, '测试通知已发送', 1],
    ['not permitted', false, true, '通知权限未开启，请在系统设置中允许。', 0],
    ['permitted but not shown', true, false, '无法发送测试通知', 1],
  ])('test notification %s', async (_label, permitted, shown, text, notified) => {
    seams.ensureNotificationPermission.mockResolvedValue(permitted)
    seams.notify.mockResolvedValue(shown)
    const { wrapper } = await mountSettings('?section=reminders')
    await wrapper.get('[data-testid="test-notification"]').trigger('click')
    await flushPromises()
    expect(toast()).toBe(text)
    expect(seams.notify).toHaveBeenCalledTimes(notified)
    if (notified) expect(seams.notify).toHaveBeenCalledWith('栖羽台通知测试', '提醒功能工作正常。')
    expect(wrapper.get('[data-testid="test-notification"]').text()).toBe('测试通知')
  })

  it('frees the test notification button when the check itself fails', async () => {
    let fail!: (reason: unknown) => void
    seams.ensureNotificationPermission.mockImplementation(() => new Promise((_resolve, reject) => (fail = reject)))
    const { wrapper } = await mountSettings('?section=reminders')
    await wrapper.get('[data-testid="test-notification"]').trigger('click')
    expect(wrapper.get('[data-testid="test-notification"]').text()).toBe('检查中…')
    expect(wrapper.get('[data-testid="test-notification"]').attributes('disabled')).toBeDefined()
    fail('通知服务不可用')
    await flushPromises()
    expect(wrapper.get('[data-testid="test-notification"]').text()).toBe('测试通知')
    expect(wrapper.get('[data-testid="test-notification"]').attributes('disabled')).toBeUndefined()
    expect(toast()).toBe('无法发送测试通知')
  })

  it('lets an action that ends first keep its hands off a key another action took over', async () => {
    const { wrapper, settings } = await mountSettings()
    let finishTheme!: () => void
    let finishSkin!: () => void
    vi.spyOn(settings, 'setTheme').mockImplementation(() => new Promise<void>((resolve) => (finishTheme = resolve)))
    vi.spyOn(settings, 'setSkin').mockImplementation(() => new Promise<void>((resolve) => (finishSkin = resolve)))

    await wrapper.get('[data-theme-option="dark"]').trigger('click')
    await wrapper.get('[data-skin-option="ocean"]').trigger('click')
    finishTheme()
    await flushPromises()
    expect(wrapper.get('[data-skin-option="ocean"]').attributes('disabled')).toBeDefined()
    finishSkin()
    await flushPromises()
    expect(wrapper.get('[data-skin-option="ocean"]').attributes('disabled')).toBeUndefined()
  })
})

describe('the data location card and its move', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  const sent = (bridge: ReturnType<typeof desktopCore>['bridge'], name: string) =>
    bridge.invoke.mock.calls.filter(([called]) => called === name).map(([, args]) => args)

  function moveButtons(wrapper: VueWrapper) {
    return ['打开位置', '更改位置', '恢复到默认位置'].map((text) => button(wrapper, text).attributes('disabled') !== undefined)
  }

  it('shows where the data is and how much it takes', async () => {
    desktopCore()
    const { wrapper } = await mountSettings('?section=data')
    expect(wrapper.get('#data-location-title').text()).toBe('自定义数据位置')
    expect(wrapper.get('[data-testid="data-path"]').text()).toBe('/mnt/data/栖羽台数据')
    expect(wrapper.text()).toContain('当前占用约 3.0 MB。默认数据目录仍会保留少量界面设置和位置指针。')
    expect(moveButtons(wrapper)).toEqual([false, false, false])
  })

  it('keeps its buttons disabled while the location cannot be read', async () => {
    desktopCore({ get_data_directory: () => Promise.reject('无法读取') })
    const { wrapper } = await mountSettings('?section=data')
    expect(wrapper.get('[data-testid="data-path"]').text()).toBe('正在读取数据位置…')
    expect(button(wrapper, '打开位置').attributes('disabled')).toBeDefined()
    expect(button(wrapper, '更改位置').attributes('disabled')).toBeDefined()
  })

  it.each([
    ['a cancelled picker', '更改位置', { 'plugin:dialog|open': () => null }, false],
    ['a declined confirmation', '更改位置', {}, true],
    ['a declined confirmation of the way back', '恢复到默认位置', {}, true],
  ])('changes nothing after %s', async (_label, text, table, asked) => {
    const confirm = vi.fn(async () => false)
    vi.stubGlobal('confirm', confirm)
    const { bridge } = desktopCore(table)
    const { wrapper } = await mountSettings('?section=data')

    await button(wrapper, text).trigger('click')
    await flushPromises()
    expect(confirm).toHaveBeenCalledTimes(asked ? 1 : 0)
    expect(sent(bridge, 'schedule_data_directory_change')).toEqual([])
    expect(seams.lockVaultBeforeMove).not.toHaveBeenCalled()
    expect(toast()).toBe('')
    expect(moveButtons(wrapper)).toEqual([false, false, false])
  })

  it.each([
    ['the core refuses the folder', () => {}, { schedule_data_directory_change: () => Promise.reject('所选目录中已有栖羽台数据，请选择一个空位置') }, '无法更改数据位置'],
    ['the vault cannot be locked', () => seams.lockVaultBeforeMove.mockRejectedValue(new Error('保险库正忙')), {}, '保险库正忙'],
  ])('tells the user and frees the buttons when %s', async (_label, arrange, table, text) => {
    vi.stubGlobal('confirm', vi.fn(async () => true))
    arrange()
    const { bridge } = desktopCore(table)
    const { wrapper } = await mountSettings('?section=data')

    await button(wrapper, '更改位置').trigger('click')
    await flushPromises()
    expect(toast()).toBe(text)
    expect(moveButtons(wrapper)).toEqual([false, false, false])
    await vi.advanceTimersByTimeAsync(1_000)
    expect(sent(bridge, 'plugin:process|restart')).toEqual([])
  })

  it('locks the vault, schedules the move and restarts half a second later', async () => {
    const confirm = vi.fn(async () => true)
    vi.stubGlobal('confirm', confirm)
    const { bridge } = desktopCore()
    const { wrapper } = await mountSettings('?section=data')

    await button(wrapper, '更改位置').trigger('click')
    await flushPromises()
    expect(confirm).toHaveBeenCalledWith(
      '栖羽台将把数据库和账号保险库迁移到：\n\n/mnt/disk/栖羽台数据\n\n应用会立即重启。迁移完成前请不要关闭电脑或移除目标磁盘。',
    )
    expect(seams.lockVaultBeforeMove).toHaveBeenCalledTimes(1)
    expect(sent(bridge, 'schedule_data_directory_change')).toEqual([{ path: '/mnt/disk/栖羽台数据' }])
    expect(toast()).toBe('迁移已安排，正在重启应用')
    expect(button(wrapper, '准备迁移…').attributes('disabled')).toBeDefined()

    await vi.advanceTimersByTimeAsync(499)
    expect(sent(bridge, 'plugin:process|restart')).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(sent(bridge, 'plugin:process|restart')).toEqual([{}])
    // The move keeps its key until the program is gone.
    expect(wrapper.findAll('button').filter((b) => b.text() === '准备迁移…')).toHaveLength(1)
  })

  it('moves back to the default folder without asking for a folder', async () => {
    vi.stubGlobal('confirm', vi.fn(async () => true))
    const { bridge } = desktopCore()
    const { wrapper } = await mountSettings('?section=data')
    await button(wrapper, '恢复到默认位置').trigger('click')
    await flushPromises()
    expect(sent(bridge, 'plugin:dialog|open')).toEqual([])
    expect(sent(bridge, 'schedule_data_directory_change')).toEqual([{ path: customStatus.defaultPath }])
  })

  it('shows the fixed text when the folder cannot be opened', async () => {
    desktopCore({ open_data_directory: () => Promise.reject('无法打开数据目录：No such file or directory (os error 2)') })
    const { wrapper } = await mountSettings('?section=data')
    await button(wrapper, '打开位置').trigger('click')
    await flushPromises()
    expect(toast()).toBe('无法打开数据目录')
  })
})

describe('the about section', () => {
  it('shows the version and data folder from the core', async () => {
    const { bridge } = desktopCore()
    const { wrapper } = await mountSettings('?section=about')
    expect(wrapper.get('[data-testid="about-version"]').text()).toBe('v0.2.0')
    expect(wrapper.get('.settings-section-header p').text()).toBe('当前版本 v0.2.0 · 一款本地优先的个人桌面工作台。')
    expect(wrapper.get('[data-testid="about-data-path"]').text()).toBe('/mnt/data/栖羽台数据')
    await button(wrapper, '打开数据目录').trigger('click')
    await flushPromises()
    expect(bridge.invoke).toHaveBeenCalledWith('open_data_directory', {})
  })

  it.each([
    ['browser preview mode', () => {}],
    ['a failed version query', () => desktopCore({ 'plugin:app|version': () => Promise.reject('no') })],
  ])('keeps the built-in version in %s', async (_label, arrange) => {
    arrange()
    const { wrapper } = await mountSettings('?section=about')
    expect(wrapper.get('[data-testid="about-version"]').text()).toBe('v0.1.3')
  })

  it('reads the preview data folder in browser preview mode', async () => {
    const { wrapper } = await mountSettings('?section=about')
    expect(wrapper.get('[data-testid="about-data-path"]').text()).toBe('浏览器预览模式')
  })
})

describe('the backup card', () => {
  it('shares the page busy key: while an export waits for its file, every data button is disabled', async () => {
    let answerSave: ((path: string | null) => void) | undefined
    desktopCore({
      'plugin:sql|load': (args) => args.db,
      'plugin:sql|select': () => [],
      'plugin:dialog|save': () => new Promise((resolve) => (answerSave = resolve)),
    })
    const { wrapper } = await mountSettings('?section=data')
    const disabled = () => [
      ...['打开位置', '更改位置'].map((text) => button(wrapper, text).attributes('disabled') !== undefined),
      ...['backup-restore', 'backup-export'].map((id) => wrapper.get(`[data-testid="${id}"]`).attributes('disabled') !== undefined),
    ]
    expect(disabled()).toEqual([false, false, false, false])

    await button(wrapper, '导出加密备份').trigger('click')
    await waitUntil(() => expect(button(wrapper, '导出中…').attributes('disabled')).toBeDefined())
    expect(disabled()).toEqual([true, true, true, true])

    // The dialog opens once the data are collected and sealed.
    await waitUntil(() => expect(answerSave).toBeDefined())
    answerSave!(null)
    await waitUntil(() => expect(disabled()).toEqual([false, false, false, false]))
    expect(button(wrapper, '导出加密备份')).toBeDefined()
    expect(toast()).toBe('')
  })

  it('a second click on export while the first runs starts nothing', async () => {
    let answerSave: ((path: string | null) => void) | undefined
    const { bridge } = desktopCore({
      'plugin:sql|load': (args) => args.db,
      'plugin:sql|select': () => [],
      'plugin:dialog|save': () => new Promise((resolve) => (answerSave = resolve)),
    })
    const { wrapper } = await mountSettings('?section=data')
    const exportButton = wrapper.get('[data-testid="backup-export"]')
    await exportButton.trigger('click')
    await exportButton.trigger('click')
    await waitUntil(() => expect(answerSave).toBeDefined())
    await exportButton.trigger('click')
    answerSave!(null)
    await waitUntil(() => expect(exportButton.attributes('disabled')).toBeUndefined())
    const calls = (name: string) => bridge.invoke.mock.calls.filter(([called]) => called === name).length
    expect(calls('plugin:dialog|save')).toBe(1)
  })
})
