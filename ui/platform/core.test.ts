import { describe, expect, it, vi } from 'vitest'
import { installFakeBridge } from '../testing/fakeBridge'
import { Channel, invoke, isDesktopShell, PREVIEW_UNAVAILABLE } from './core'

describe('isDesktopShell', () => {
  it('follows the bridge global as it appears and disappears', () => {
    expect(isDesktopShell()).toBe(false)
    installFakeBridge()
    expect(isDesktopShell()).toBe(true)
    vi.unstubAllGlobals()
    expect(isDesktopShell()).toBe(false)
  })

  it('ignores a global that does not carry the desktop flag', () => {
    vi.stubGlobal('__QUILLHARBOR__', { invoke: async () => null })
    expect(isDesktopShell()).toBe(false)
  })
})

describe('invoke', () => {
  it('forwards the name and arguments and resolves with the answer', async () => {
    const { bridge } = installFakeBridge(async () => ({ path: '/data' }))
    await expect(invoke('get_data_directory', { a: 1 })).resolves.toEqual({ path: '/data' })
    expect(bridge.invoke).toHaveBeenCalledWith('get_data_directory', { a: 1 })
  })

  it('sends an empty object when no arguments are given', async () => {
    const { bridge } = installFakeBridge()
    await invoke('open_data_directory')
    expect(bridge.invoke).toHaveBeenCalledWith('open_data_directory', {})
  })

  it('rejects with the very string the core rejects with', async () => {
    installFakeBridge(() => Promise.reject('无法打开数据目录：No such file or directory (os error 2)'))
    const failure = await invoke('open_data_directory').catch((reason: unknown) => reason)
    expect(failure).toBe('无法打开数据目录：No such file or directory (os error 2)')
    expect(failure).not.toBeInstanceOf(Error)
  })

  it('rejects with a plain string in browser preview mode', async () => {
    const failure = await invoke('plugin:app|version').catch((reason: unknown) => reason)
    expect(typeof failure).toBe('string')
    expect(failure).toBe(PREVIEW_UNAVAILABLE)
  })
})

describe('Channel', () => {
  it('serialises as the channel marker and delivers messages in order', async () => {
    const { bridge, send } = installFakeBridge()
    const received: unknown[] = []
    const channel = new Channel<{ downloaded: number }>((message) => received.push(message))

    await invoke('plugin:updater|download_and_install', { onEvent: channel })
    const [, args] = bridge.invoke.mock.calls[0]
    expect(JSON.parse(JSON.stringify(args))).toEqual({ onEvent: { __channel__: channel.id } })

    send(channel.id, { downloaded: 1 })
    send(channel.id, { downloaded: 2 })
    expect(received).toEqual([{ downloaded: 1 }, { downloaded: 2 }])

    channel.close()
    expect(bridge.unchannel).toHaveBeenCalledWith(channel.id)
    send(channel.id, { downloaded: 3 })
    expect(received).toHaveLength(2)
  })

  it('cannot be made in browser preview mode', () => {
    expect(() => new Channel()).toThrow(PREVIEW_UNAVAILABLE)
  })
})
