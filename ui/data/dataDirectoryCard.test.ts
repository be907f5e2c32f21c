import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { DataDirectoryStatus } from '../platform/commands'
import { answerByName, installFakeBridge } from '../testing/fakeBridge'
import {
  loadDataDirectory,
  moveDataDirectory,
  openDataDirectory,
  usageText,
  type DataCardHost,
} from './dataDirectoryCard'

const chosenTarget = '/mnt/disk/栖羽台数据'
const question = `栖羽台将把数据库和账号保险库迁移到：\n\n${chosenTarget}\n\n应用会立即重启。迁移完成前请不要关闭电脑或移除目标磁盘。`

/** Records host calls, bridge commands and the confirmation in one timeline. */
function setUp(
  options: {
    answer?: boolean
    picked?: string | null
    schedule?: () => unknown
    lockVault?: () => Promise<void> | void
  } = {},
) {
  const events: unknown[][] = []
  const answer = answerByName({
    'plugin:dialog|open': () => (options.picked === undefined ? '/mnt/disk' : options.picked),
    'plugin:path|join': (args) => (args.paths as string[]).join('/'),
    schedule_data_directory_change: options.schedule ?? ((args) => args.path),
    'plugin:process|restart': () => new Promise(() => {}),
  })
  const { bridge } = installFakeBridge((name, args) => {
    events.push(['invoke', name])
    return answer(name, args)
  })
  vi.stubGlobal(
    'confirm',
    vi.fn(async (text: string) => {
      events.push(['confirm', text])
      return options.answer ?? true
    }),
  )
  const host: DataCardHost = {
    showToast: vi.fn((text: string) => void events.push(['toast', text])),
    setBusy: vi.fn((key: 'data-move' | null) => void events.push(['busy', key])),
    lockVault: vi.fn(async () => {
      events.push(['lockVault'])
      await options.lockVault?.()
    }),
  }
  return { bridge, host, events }
}

describe('moveDataDirectory', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  it('asks, locks the vault, schedules and restarts 500 ms later, leaving the busy key set', async () => {
    const { host, events } = setUp()
    await moveDataDirectory(host)
    expect(events).toEqual([
      ['invoke', 'plugin:dialog|open'],
      ['invoke', 'plugin:path|join'],
      ['confirm', question],
      ['busy', 'data-move'],
      ['lockVault'],
      ['invoke', 'schedule_data_directory_change'],
      ['toast', '迁移已安排，正在重启应用'],
    ])
    await vi.advanceTimersByTimeAsync(499)
    expect(events).toHaveLength(7)
    await vi.advanceTimersByTimeAsync(1)
    expect(events.slice(7)).toEqual([['invoke', 'plugin:process|restart']])
  })

  it('moves to a given target without the picker', async () => {
    const { bridge, host, events } = setUp()
    await moveDataDirectory(host, '/home/u/.local/share/quillharbor')
    expect(events[0]).toEqual(['confirm', expect.stringContaining('\n\n/home/u/.local/share/quillharbor\n\n')])
    expect(bridge.invoke).toHaveBeenCalledWith('schedule_data_directory_change', {
      path: '/home/u/.local/share/quillharbor',
    })
    expect(events.map(([kind, name]) => name ?? kind)).not.toContain('plugin:dialog|open')
  })

  it.each([
    ['a cancelled picker', { picked: null }, [['invoke', 'plugin:dialog|open']]],
    [
      'a declined confirmation',
      { answer: false },
      [
        ['invoke', 'plugin:dialog|open'],
        ['invoke', 'plugin:path|join'],
        ['confirm', question],
      ],
    ],
  ])('%s changes nothing', async (_label, options, expected) => {
    const { host, events } = setUp(options)
    await moveDataDirectory(host)
    await vi.advanceTimersByTimeAsync(5_000)
    // No busy key, no vault lock, no schedule, no toast, no restart.
    expect(events).toEqual(expected)
  })

  it.each([
    ['the core refuses with its sentence', { schedule: () => Promise.reject('所选目录不可写：Permission denied (os error 13)') }, '无法更改数据位置', true],
    ['locking the vault throws an error object', { lockVault: () => Promise.reject(new Error('保险库正忙')) }, '保险库正忙', false],
    ['locking the vault rejects with a string', { lockVault: () => Promise.reject('locked out') }, '无法更改数据位置', false],
  ])('when %s: toast, busy key cleared, no restart', async (_label, options, toast, scheduled) => {
    const { host, events } = setUp(options)
    await moveDataDirectory(host)
    await vi.advanceTimersByTimeAsync(5_000)
    const after = events.slice(events.findIndex(([kind]) => kind === 'busy'))
    expect(after).toEqual([
      ['busy', 'data-move'],
      ['lockVault'],
      ...(scheduled ? [['invoke', 'schedule_data_directory_change']] : []),
      ['toast', toast],
      ['busy', null],
    ])
  })

  it('lets a failing picker reject without touching the card', async () => {
    const { bridge, host } = setUp()
    bridge.invoke.mockImplementation(() => Promise.reject('dialog failed'))
    await expect(moveDataDirectory(host)).rejects.toBe('dialog failed')
    expect(host.showToast).not.toHaveBeenCalled()
    expect(host.setBusy).not.toHaveBeenCalled()
    expect(host.lockVault).not.toHaveBeenCalled()
  })
})

describe('card location operations', () => {
  const status: DataDirectoryStatus = {
    path: '/home/u/.local/share/quillharbor',
    databaseUrl: 'sqlite:/home/u/.local/share/quillharbor/quillharbor.db',
    defaultPath: '/home/u/.local/share/quillharbor',
    isCustom: false,
    totalBytes: 3 * 1024 * 1024,
  }

  it('loadDataDirectory gives the status, or null when it cannot be read', async () => {
    vi.resetModules()
    const fresh = await import('./dataDirectoryCard')
    installFakeBridge(answerByName({ get_data_directory: () => status }))
    await expect(fresh.loadDataDirectory()).resolves.toEqual(status)

    vi.resetModules()
    const failing = await import('./dataDirectoryCard')
    installFakeBridge(answerByName({ get_data_directory: () => Promise.reject('桥接失败') }))
    await expect(failing.loadDataDirectory()).resolves.toBeNull()
  })

  it('shows the preview status without the core', async () => {
    await expect(loadDataDirectory()).resolves.toHaveProperty('path', '浏览器预览模式')
  })

  it.each([
    ['opens the folder quietly', () => null, []],
    ['shows the fixed text for the core\'s sentence', () => Promise.reject('无法打开数据目录：xdg-open 不存在'), ['无法打开数据目录']],
  ])('openDataDirectory %s', async (_label, answer, toasts) => {
    const { bridge } = installFakeBridge(answerByName({ open_data_directory: answer }))
    const showToast = vi.fn()
    await openDataDirectory({ showToast })
    expect(bridge.invoke).toHaveBeenCalledWith('open_data_directory', {})
    expect(showToast.mock.calls.map(([text]) => text)).toEqual(toasts)
  })

  it('describes the usage with the default data directory as what stays behind', () => {
    expect(usageText(status.totalBytes)).toBe('当前占用约 3.0 MB。默认数据目录仍会保留少量界面设置和位置指针。')
  })
})
