import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { answerByName, installFakeBridge } from '../testing/fakeBridge'
import UpdateCard from './UpdateCard.vue'
import UpdatePrompt from './UpdatePrompt.vue'
import {
  MANAGED_COPY_TEXT,
  PREVIEW_UPDATE_TEXT,
  UPDATE_CONFIG_TEXT,
  UPDATE_GENERIC_TEXT,
  UPDATE_NETWORK_TEXT,
  downloadProgress,
  friendlyUpdateError,
  startFailureText,
  useUpdaterStore,
} from './updater'

const offer = { version: '0.2.0', body: '第一行\n第二行', currentVersion: '0.1.3', rawJson: {}, rid: 7 }

/** A promise whose settling the test decides. */
function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((yes, no) => {
    resolve = yes
    reject = no
  })
  return { promise, resolve, reject }
}

/** The channel id as it crosses the bridge. */
function channelOf(args: Record<string, unknown>): number {
  return (JSON.parse(JSON.stringify(args)) as { channel: { __channel__: number } }).channel.__channel__
}

beforeEach(() => {
  setActivePinia(createPinia())
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('friendlyUpdateError', () => {
  it.each([
    ['request timed out', UPDATE_NETWORK_TEXT],
    ['operation timeout', UPDATE_NETWORK_TEXT],
    ['time out while reading', UPDATE_NETWORK_TEXT],
    ['network error: Could not resolve host', UPDATE_NETWORK_TEXT],
    ['DNS lookup failed', UPDATE_NETWORK_TEXT],
    ['Connection refused', UPDATE_NETWORK_TEXT],
    ['failed to fetch the url', UPDATE_NETWORK_TEXT],
    ['invalid endpoint', UPDATE_CONFIG_TEXT],
    ['update endpoint not configured', UPDATE_CONFIG_TEXT],
    ['bad configuration', UPDATE_CONFIG_TEXT],
    ['the URL is not https', UPDATE_CONFIG_TEXT],
    ['signature does not match the package', UPDATE_GENERIC_TEXT],
    ['', UPDATE_GENERIC_TEXT],
  ])('%j gives its text', (message, text) => {
    expect(friendlyUpdateError(message)).toBe(text)
  })

  it.each([
    ['an error object by its message', new Error('Request timed out'), UPDATE_NETWORK_TEXT],
    ['an object that is not an error', { message: 'network' }, UPDATE_GENERIC_TEXT],
    ['nothing', undefined, UPDATE_GENERIC_TEXT],
  ])('reads %s', (_label, failure, text) => {
    expect(friendlyUpdateError(failure)).toBe(text)
  })
})

describe('downloadProgress', () => {
  it.each([
    [512, 2048, 25],
    [1, 200, 1], // 0.5 % rounds upward
    [29, 200, 15], // 14.5 %
    [0, 2048, 0],
    [4096, 2048, 100],
    [10, 0, null],
    [10, null, null],
  ])('%d of %s bytes is %s', (downloaded, total, expected) => {
    expect(downloadProgress(downloaded, total)).toBe(expected)
  })
})

describe('checkForUpdate', () => {
  it('offers a newer version and opens the prompt, even when silent', async () => {
    installFakeBridge(answerByName({ 'plugin:updater|check': () => offer }))
    const store = useUpdaterStore()
    expect(await store.checkForUpdate(true)).toBe(true)
    expect(store.phase).toBe('available')
    expect(store.availableVersion).toBe('0.2.0')
    expect(store.notes).toBe('第一行\n第二行')
    expect(store.promptVisible).toBe(true)
    expect(store.lastCheckedAt).not.toBeNull()
  })

  it('asks the core with the ten-second time-out', async () => {
    const { bridge } = installFakeBridge(answerByName({ 'plugin:updater|check': () => null }))
    await useUpdaterStore().checkForUpdate()
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:updater|check', { timeout: 10000 })
  })

  it('clears an earlier offer when nothing is offered', async () => {
    let answer: unknown = offer
    installFakeBridge(answerByName({ 'plugin:updater|check': () => answer }))
    const store = useUpdaterStore()
    await store.checkForUpdate()
    answer = null
    expect(await store.checkForUpdate()).toBe(false)
    expect(store.phase).toBe('idle')
    expect(store.availableVersion).toBe('')
    await store.downloadAndInstall()
    expect(store.phase).toBe('idle')
  })

  it.each([
    ['silent: nothing shown', true, 'idle', ''],
    ['asked by the user: the friendly text', false, 'error', UPDATE_NETWORK_TEXT],
  ])('a failed check, %s', async (_label, silent, phase, error) => {
    installFakeBridge(
      answerByName({
        'plugin:updater|check': () => {
          throw 'network error: Could not connect to server'
        },
      }),
    )
    const store = useUpdaterStore()
    expect(await store.checkForUpdate(silent)).toBe(false)
    expect(store.phase).toBe(phase)
    expect(store.error).toBe(error)
    expect(store.lastCheckedAt).toBeNull()
  })

  it('runs one check at a time', async () => {
    const answer = deferred<unknown>()
    const { bridge } = installFakeBridge(answerByName({ 'plugin:updater|check': () => answer.promise }))
    const store = useUpdaterStore()
    const first = store.checkForUpdate()
    expect(await store.checkForUpdate()).toBe(false)
    answer.resolve(null)
    await first
    expect(bridge.invoke).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['silent: unsupported with an empty line', true, ''],
    ['asked: the desktop hint', false, PREVIEW_UPDATE_TEXT],
  ])('in browser preview mode, %s', async (_label, silent, error) => {
    const store = useUpdaterStore()
    expect(await store.checkForUpdate(silent)).toBe(false)
    expect(store.phase).toBe('unsupported')
    expect(store.error).toBe(error)
    expect(store.statusText).toBe(error)
  })
})

describe('downloadAndInstall', () => {
  async function offered(install: (args: Record<string, unknown>) => unknown) {
    const relaunch = vi.fn(() => null)
    const fake = installFakeBridge(
      answerByName({
        'plugin:updater|check': () => offer,
        'plugin:updater|download_and_install': install,
        'plugin:process|restart': relaunch,
      }),
    )
    const store = useUpdaterStore()
    await store.checkForUpdate()
    return { store, relaunch, ...fake }
  }

  it('counts the progress events, installs once and restarts', async () => {
    const install = deferred<null>()
    let channel = 0
    const { store, relaunch, send, bridge } = await offered((args) => {
      channel = channelOf(args)
      return install.promise
    })
    const running = store.downloadAndInstall()
    expect(store.phase).toBe('downloading')
    expect(store.progress).toBeNull()
    send(channel, { event: 'Started', data: { contentLength: 2048 } })
    expect(store.progress).toBe(0)
    send(channel, { event: 'Progress', data: { chunkLength: 512 } })
    expect(store.progress).toBe(25)
    expect(store.statusText).toBe('正在下载 25%')
    // Neither a second press nor a check may start anything while it runs.
    await store.downloadAndInstall()
    expect(await store.checkForUpdate()).toBe(false)
    send(channel, { event: 'Finished' })
    expect(store.phase).toBe('ready')
    expect(store.statusText).toBe('正在安装新版本 0.2.0，完成后自动重启…')
    await store.downloadAndInstall()
    install.resolve(null)
    await running
    expect(store.phase).toBe('ready')
    expect(relaunch).toHaveBeenCalledTimes(1)
    const installs = bridge.invoke.mock.calls.filter(([name]) => name === 'plugin:updater|download_and_install')
    expect(installs).toHaveLength(1)
    expect(installs[0][1]).toMatchObject({ rid: 7 })
    expect(bridge.unchannel).toHaveBeenCalledWith(channel)
  })

  it('keeps the offer after a failure so that it can be tried again from zero', async () => {
    let attempt = 0
    let channel = 0
    const { store, send } = await offered((args) => {
      channel = channelOf(args)
      attempt += 1
      if (attempt === 1) {
        send(channel, { event: 'Started', data: {} })
        send(channel, { event: 'Progress', data: { chunkLength: 100 } })
        throw 'the package signature does not match'
      }
      return null
    })
    await store.downloadAndInstall()
    expect(store.phase).toBe('error')
    expect(store.error).toBe(UPDATE_GENERIC_TEXT)
    expect(store.promptVisible).toBe(true)
    const retry = store.downloadAndInstall()
    expect(store.downloadedBytes).toBe(0)
    expect(store.error).toBe('')
    await retry
    expect(attempt).toBe(2)
    expect(store.phase).toBe('ready')
  })
})

describe('showPrompt', () => {
  it('opens only while an offer or a failure is there', async () => {
    const store = useUpdaterStore()
    store.showPrompt()
    expect(store.promptVisible).toBe(false)
    installFakeBridge(answerByName({ 'plugin:updater|check': () => offer }))
    await store.checkForUpdate()
    store.dismissPrompt()
    expect(store.promptVisible).toBe(false)
    store.showPrompt()
    expect(store.promptVisible).toBe(true)
  })
})

describe('update prompt', () => {
  it('shows the notes as text, keeping markup and line breaks as they are', async () => {
    installFakeBridge(
      answerByName({ 'plugin:updater|check': () => ({ ...offer, body: '<img src=x onerror=alert(1)>\n修复' }) }),
    )
    await useUpdaterStore().checkForUpdate()
    const wrapper = mount(UpdatePrompt)
    const notes = wrapper.get('[data-testid="update-notes"]')
    expect(notes.text()).toBe('<img src=x onerror=alert(1)>\n修复')
    expect(notes.find('img').exists()).toBe(false)
    expect(wrapper.get('h2').text()).toBe('栖羽台 0.2.0')
    await wrapper.get('[role="dialog"]').trigger('keydown', { key: 'Escape' })
    expect(useUpdaterStore().promptVisible).toBe(false)
  })

  it('labels the download by its progress and keeps "稍后更新" usable', async () => {
    const install = deferred<null>()
    let channel = 0
    const { send } = installFakeBridge(
      answerByName({
        'plugin:updater|check': () => ({ ...offer, body: undefined }),
        'plugin:updater|download_and_install': (args) => {
          channel = channelOf(args)
          return install.promise
        },
      }),
    )
    const store = useUpdaterStore()
    await store.checkForUpdate()
    const wrapper = mount(UpdatePrompt)
    expect(wrapper.get('[data-testid="update-notes"]').text()).toBe('包含功能改进与问题修复。')
    void store.downloadAndInstall()
    await wrapper.vm.$nextTick()
    const primary = () => wrapper.findAll('.update-actions button')[1]
    expect(primary().text()).toBe('下载中')
    expect(wrapper.get('.update-progress-fill').attributes('style')).toContain('width: 8%')
    send(channel, { event: 'Started', data: { contentLength: 1000 } })
    await wrapper.vm.$nextTick()
    expect(primary().text()).toBe('下载中 0%')
    expect(wrapper.get('[role="progressbar"]').attributes('aria-label')).toBe('更新下载进度 0%')
    expect(primary().attributes('disabled')).toBeDefined()
    const close = wrapper.get('[aria-label="稍后更新"]')
    expect(close.attributes('disabled')).toBeUndefined()
    await close.trigger('click')
    expect(store.promptVisible).toBe(false)
  })
})

describe('update card', () => {
  it('tells about the silent check before any check', () => {
    const wrapper = mount(UpdateCard)
    expect(wrapper.get('[data-testid="update-status"]').text()).toBe('启动后会静默检查一次，断网不会影响使用。')
    expect(wrapper.get('button').text()).toBe('检查更新')
  })

  it('offers "查看并安装" after a check found a version and reopens the prompt', async () => {
    installFakeBridge(answerByName({ 'plugin:updater|check': () => offer }))
    const store = useUpdaterStore()
    await store.checkForUpdate(true)
    store.dismissPrompt()
    const wrapper = mount(UpdateCard)
    expect(wrapper.get('[data-testid="update-status"]').text()).toBe('发现新版本 0.2.0')
    await wrapper.get('button').trigger('click')
    expect(store.promptVisible).toBe(true)
  })

  it('shows the time of the last good check after a silent failure', async () => {
    vi.useFakeTimers({ now: new Date(2026, 0, 5, 9, 7) })
    let fail = false
    installFakeBridge(
      answerByName({
        'plugin:updater|check': () => {
          if (fail) throw 'request timed out'
          return null
        },
      }),
    )
    const store = useUpdaterStore()
    await store.checkForUpdate()
    fail = true
    await store.checkForUpdate(true)
    expect(store.statusText).toBe('已是最新版 · 09:07')
  })
})

describe('an offer that is not urged', () => {
  const failedBefore = (version: string) => ({ version, kind: 'exited' as const, detail: 127 })
  const failedText = '新版本 0.2.0 未能启动（程序无法运行），已恢复并继续使用当前版本。'

  it.each([
    ['a copy that cannot replace itself', { installable: false }, false, MANAGED_COPY_TEXT, '检查更新'],
    ['the version that would not start before', { startFailure: failedBefore('0.2.0') }, false, failedText, '查看并安装'],
    ['a newer one than the version that would not start', { startFailure: failedBefore('0.1.9') }, true, '', '查看并安装'],
    ['an installable copy', { installable: true }, true, '', '查看并安装'],
  ])('%s', async (_label, extra, prompted, note, button) => {
    installFakeBridge(answerByName({ 'plugin:updater|check': () => ({ ...offer, ...extra }) }))
    const store = useUpdaterStore()
    for (const silent of [true, false]) {
      expect(await store.checkForUpdate(silent)).toBe(true)
      expect(store.promptVisible).toBe(prompted)
      store.dismissPrompt()
    }
    const wrapper = mount(UpdateCard)
    // The card still says a newer version exists, and why it is not offered here.
    expect(wrapper.get('[data-testid="update-status"]').text()).toBe('发现新版本 0.2.0')
    expect(wrapper.find('[data-testid="update-note"]').exists() ? wrapper.get('[data-testid="update-note"]').text() : '').toBe(note)
    expect(wrapper.get('button').text()).toBe(button)
    if (button === '检查更新') {
      // Nothing can open the prompt or start an installation that could only fail.
      store.showPrompt()
      await store.downloadAndInstall()
      expect(store.promptVisible).toBe(false)
      expect(store.phase).toBe('available')
    }
  })

  it('forgets the note when the next check offers nothing', async () => {
    let answer: unknown = { ...offer, installable: false }
    installFakeBridge(answerByName({ 'plugin:updater|check': () => answer }))
    const store = useUpdaterStore()
    await store.checkForUpdate()
    expect(store.note).toBe(MANAGED_COPY_TEXT)
    answer = null
    await store.checkForUpdate()
    expect(store.note).toBe('')
  })

  it.each([
    [{ version: '0.2.0', kind: 'exited', detail: 127 }, '新版本 0.2.0 未能启动（程序无法运行），已恢复并继续使用当前版本。'],
    [{ version: '0.2.0', kind: 'exited', detail: 1 }, '新版本 0.2.0 未能启动（启动后随即退出，退出码 1），已恢复并继续使用当前版本。'],
    [{ version: '0.2.0', kind: 'signal', detail: 11 }, '新版本 0.2.0 未能启动（启动后异常终止，信号 11），已恢复并继续使用当前版本。'],
    [{ version: '0.2.0', kind: 'silent', detail: 60 }, '新版本 0.2.0 未能启动（60 秒内没有响应），已恢复并继续使用当前版本。'],
  ] as const)('says why %j did not start', (failure, text) => {
    expect(startFailureText(failure)).toBe(text)
  })
})
