import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { DataDirectoryStatus } from '../platform/commands'
import { answerByName, installFakeBridge } from '../testing/fakeBridge'

const desktopStatus: DataDirectoryStatus = {
  path: '/mnt/disk/栖羽台数据',
  databaseUrl: 'sqlite:/mnt/disk/栖羽台数据/quillharbor.db',
  defaultPath: '/home/u/.local/share/quillharbor',
  isCustom: true,
  totalBytes: 4096,
}

// The status is kept for the page's life; a fresh module stands for a fresh page.
async function freshPage() {
  vi.resetModules()
  const directory = await import('./dataDirectory')
  const database = await import('./database')
  return { ...directory, ...database }
}

function core(table: Parameters<typeof answerByName>[0] = {}) {
  return installFakeBridge(
    answerByName({
      get_data_directory: () => desktopStatus,
      'plugin:sql|load': (args) => args.db,
      ...table,
    }),
  )
}

const namesSent = (bridge: ReturnType<typeof core>['bridge']) => bridge.invoke.mock.calls.map(([name]) => name)

describe('getDataDirectoryStatus', () => {
  let page: Awaited<ReturnType<typeof freshPage>>
  beforeEach(async () => {
    page = await freshPage()
  })

  it('asks the core once per page life, however many callers wait', async () => {
    const { bridge } = core()
    const [first, second] = await Promise.all([page.getDataDirectoryStatus(), page.dataDirectoryClient.status()])
    await page.getDataDirectoryStatus()
    expect(first).toEqual(desktopStatus)
    expect(second).toBe(first)
    expect(namesSent(bridge)).toEqual(['get_data_directory'])
    expect(bridge.invoke).toHaveBeenCalledWith('get_data_directory', {})
  })

  it('keeps a failed read failed instead of asking again', async () => {
    const { bridge } = core({ get_data_directory: () => Promise.reject('桥接失败') })
    await expect(page.getDataDirectoryStatus()).rejects.toBe('桥接失败')
    await expect(page.getDataDirectoryStatus()).rejects.toBe('桥接失败')
    await expect(page.openDatabase()).rejects.toBe('桥接失败')
    expect(namesSent(bridge)).toEqual(['get_data_directory'])
  })

  it('gives a fresh preview status at each call without the core', async () => {
    const first = await page.getDataDirectoryStatus()
    expect(first).toStrictEqual({
      path: '浏览器预览模式',
      databaseUrl: 'sqlite:quillharbor.db',
      defaultPath: '',
      isCustom: false,
      totalBytes: 0,
    })
    first.path = 'changed by a caller'
    await expect(page.getDataDirectoryStatus()).resolves.toHaveProperty('path', '浏览器预览模式')
  })
})

describe('openDatabase', () => {
  it('loads the reported connection string unchanged, reading the status only once', async () => {
    const page = await freshPage()
    const { bridge } = core()
    const first = await page.openDatabase()
    const second = await page.openDatabase()
    expect(first.path).toBe(desktopStatus.databaseUrl)
    expect(second.path).toBe(desktopStatus.databaseUrl)
    expect(bridge.invoke.mock.calls).toEqual([
      ['get_data_directory', {}],
      ['plugin:sql|load', { db: desktopStatus.databaseUrl }],
      ['plugin:sql|load', { db: desktopStatus.databaseUrl }],
    ])
  })

  it('rejects with the service\'s string when the load fails', async () => {
    const page = await freshPage()
    core({ 'plugin:sql|load': () => Promise.reject('migration 2 was previously applied but has been modified') })
    await expect(page.openDatabase()).rejects.toBe('migration 2 was previously applied but has been modified')
  })
})

describe('dataDirectoryClient', () => {
  const title = '选择“栖羽台数据”文件夹的上级目录'

  it.each([
    ['a cancelled picker', null, null, []],
    ['a chosen folder', '/mnt/disk', '/mnt/disk/栖羽台数据', [['plugin:path|join', { paths: ['/mnt/disk', '栖羽台数据'] }]]],
  ])('chooseTarget with %s', async (_label, picked, expected, joins) => {
    const { dataDirectoryClient } = await freshPage()
    const { bridge } = core({
      'plugin:dialog|open': () => picked,
      'plugin:path|join': (args) => (args.paths as string[]).join('/'),
    })
    await expect(dataDirectoryClient.chooseTarget()).resolves.toBe(expected)
    expect(bridge.invoke.mock.calls).toEqual([
      ['plugin:dialog|open', { options: { directory: true, multiple: false, title } }],
      ...joins,
    ])
  })

  it('lets a failing picker reject', async () => {
    const { dataDirectoryClient } = await freshPage()
    core({ 'plugin:dialog|open': () => Promise.reject('dialog failed') })
    await expect(dataDirectoryClient.chooseTarget()).rejects.toBe('dialog failed')
  })

  type Client = Awaited<ReturnType<typeof freshPage>>['dataDirectoryClient']
  const target = '/mnt/disk/栖羽台数据'
  it.each<[string, (client: Client) => Promise<unknown>, string, object, unknown, string]>([
    ['schedule', (client) => client.schedule(target), 'schedule_data_directory_change', { path: target }, target,
      '目标数据文件夹不是空的，请选择其他上级目录'],
    ['openCurrent', (client) => client.openCurrent(), 'open_data_directory', {}, null,
      '无法打开数据目录：No such file or directory (os error 2)'],
  ])('%s sends its command and keeps the core\'s sentence', async (_label, call, name, args, answer, refusal) => {
    const { dataDirectoryClient } = await freshPage()
    const accepted = core({ [name]: () => answer })
    await expect(call(dataDirectoryClient)).resolves.toBe(answer)
    expect(accepted.bridge.invoke).toHaveBeenCalledWith(name, args)

    core({ [name]: () => Promise.reject(refusal) })
    const reason = await call(dataDirectoryClient).catch((rejection: unknown) => rejection)
    expect(reason).toBe(refusal)
  })
})
