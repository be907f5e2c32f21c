import { describe, expect, it } from 'vitest'
import { installFakeBridge } from '../testing/fakeBridge'
import { getVersion } from './app'
import { invokeCommand } from './commands'
import * as dialog from './dialog'
import { openUrl } from './opener'
import { launchApplication, launchWithBrowser } from './launch'
import { join } from './path'
import { relaunch } from './process'
import { checkUpdate, downloadAndInstall } from './updater'

// The core decodes these names and argument keys exactly; a renamed key is a
// refused call at run time, so the shapes are pinned here.
const cases: Array<[string, () => Promise<unknown>, string, object]> = [
  ['app version', () => getVersion(), 'plugin:app|version', {}],
  ['path join', () => join('/data', 'vault.salt'), 'plugin:path|join', { paths: ['/data', 'vault.salt'] }],
  ['process restart', () => relaunch(), 'plugin:process|restart', {}],
  ['updater check', () => checkUpdate({ timeout: 10000 }), 'plugin:updater|check', { timeout: 10000 }],
  [
    'updater download and install',
    () => downloadAndInstall({ version: '0.2.0', currentVersion: '0.1.3', rawJson: {}, rid: 3 }, () => {}),
    'plugin:updater|download_and_install',
    { rid: 3, channel: { __channel__: 1 } },
  ],
  ['opener', () => openUrl('https://example.org/'), 'plugin:opener|open_url', { url: 'https://example.org/' }],
  ['launch program', () => launchApplication('/opt/tool'), 'launch_application', { executablePath: '/opt/tool' }],
  [
    'launch browser',
    () => launchWithBrowser('/usr/bin/firefox', 'https://example.org/'),
    'launch_with_browser',
    { executablePath: '/usr/bin/firefox', url: 'https://example.org/' },
  ],
  ['open dialog without options', () => dialog.open(), 'plugin:dialog|open', { options: {} }],
  [
    'open dialog for a folder',
    () => dialog.open({ title: '选择新的数据文件夹', directory: true, multiple: false, defaultPath: '/home/u' }),
    'plugin:dialog|open',
    { options: { title: '选择新的数据文件夹', directory: true, multiple: false, defaultPath: '/home/u' } },
  ],
  [
    'open dialog with filters',
    () => dialog.open({ filters: [{ name: '栖羽台备份', extensions: ['qhbbackup'] }] }),
    'plugin:dialog|open',
    { options: { filters: [{ name: '栖羽台备份', extensions: ['qhbbackup'] }] } },
  ],
  [
    'save dialog',
    () => dialog.save({ defaultPath: '栖羽台-诊断日志-2026-01-02.txt', filters: [{ name: '文本日志', extensions: ['txt'] }] }),
    'plugin:dialog|save',
    { options: { defaultPath: '栖羽台-诊断日志-2026-01-02.txt', filters: [{ name: '文本日志', extensions: ['txt'] }] } },
  ],
  [
    'message dialog',
    () => dialog.message('已完成', { title: '栖羽台', kind: 'info' }),
    'plugin:dialog|message',
    { message: '已完成', title: '栖羽台', kind: 'info' },
  ],
  ['confirm dialog', () => dialog.confirm('确定吗？'), 'plugin:dialog|confirm', { message: '确定吗？' }],
  [
    'own command',
    () => invokeCommand('set_reminder_attention', { active: true }),
    'set_reminder_attention',
    { active: true },
  ],
  ['own command without arguments', () => invokeCommand('get_data_directory'), 'get_data_directory', {}],
]

describe('platform wrappers', () => {
  it.each(cases)('%s', async (_label, call, name, args) => {
    const { bridge } = installFakeBridge()
    await call()
    expect(bridge.invoke).toHaveBeenCalledTimes(1)
    expect(bridge.invoke.mock.calls[0][0]).toBe(name)
    // Compare what actually crosses the bridge: JSON, where absent options stay absent.
    expect(JSON.parse(JSON.stringify(bridge.invoke.mock.calls[0][1]))).toStrictEqual(args)
  })
})
