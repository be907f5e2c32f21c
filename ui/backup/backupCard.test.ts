import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import BackupCard from './BackupCard.vue'
import { exportBackup, restoreBackup, type BackupCardHost } from './backupCard'
import { backupService } from './backupService'

const QUESTION = '恢复会覆盖当前待办、日历、番茄记录、启动项和浏览器配置。账号密码不会被导入或删除。确定继续吗？'

/** Host calls, the confirmation and the service's runs in one timeline. */
function setUp(options: { answer?: boolean } = {}) {
  const events: unknown[][] = []
  vi.stubGlobal(
    'confirm',
    vi.fn(async (text: string) => {
      events.push(['confirm', text])
      return options.answer ?? true
    }),
  )
  const host: BackupCardHost = {
    showToast: (text) => void events.push(['toast', text]),
    setBusy: (key) => void events.push(['busy', key]),
    reload: () => void events.push(['reload']),
  }
  return { host, events }
}

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('exportBackup', () => {
  it.each([
    ['a saved file', async () => '/home/u/b.qhbbackup', [['toast', '业务数据备份已保存']]],
    ['a cancelled dialog', async () => null, []],
    ['a failure of the core (plain text)', () => Promise.reject('无法写入备份文件：…'), [['toast', '备份失败，请稍后重试']]],
    ['an error object', () => Promise.reject(new Error('请在桌面应用中使用备份功能')), [['toast', '请在桌面应用中使用备份功能']]],
  ])('%s', async (_label, answer, toasts) => {
    vi.spyOn(backupService, 'exportBusinessData').mockImplementation(answer as () => Promise<string | null>)
    const { host, events } = setUp()
    await exportBackup(host)
    expect(events).toEqual([['busy', 'backup-export'], ...toasts, ['busy', null]])
  })
})

describe('restoreBackup', () => {
  it('asks first, then reloads the page 900 ms after a restore', async () => {
    vi.spyOn(backupService, 'importBusinessData').mockResolvedValue({
      path: '/b.qhbbackup',
      createdAt: 1,
      restorePointPath: '/r.qhbbackup',
    })
    const { host, events } = setUp()
    await restoreBackup(host)
    expect(events).toEqual([
      ['confirm', QUESTION],
      ['busy', 'backup-restore'],
      ['toast', '恢复完成，即将刷新应用'],
      ['busy', null],
    ])
    await vi.advanceTimersByTimeAsync(899)
    expect(events).toHaveLength(4)
    await vi.advanceTimersByTimeAsync(1)
    expect(events.at(-1)).toEqual(['reload'])
  })

  it('a declined question changes nothing', async () => {
    const restore = vi.spyOn(backupService, 'importBusinessData')
    const { host, events } = setUp({ answer: false })
    await restoreBackup(host)
    expect(events).toEqual([['confirm', QUESTION]])
    expect(restore).not.toHaveBeenCalled()
  })

  it.each([
    ['a cancelled dialog', async () => null, []],
    ['a failure of the core or the database (plain text)', () => Promise.reject('database error'), [['toast', '恢复失败，当前数据未改变']]],
    ['a validation message', () => Promise.reject(new Error('备份文件结构不完整')), [['toast', '备份文件结构不完整']]],
  ])('%s: no reload', async (_label, answer, toasts) => {
    vi.spyOn(backupService, 'importBusinessData').mockImplementation(answer as () => Promise<null>)
    const { host, events } = setUp()
    await restoreBackup(host)
    await vi.advanceTimersByTimeAsync(2_000)
    expect(events).toEqual([['confirm', QUESTION], ['busy', 'backup-restore'], ...toasts, ['busy', null]])
  })
})

describe("the card's buttons", () => {
  // What a reader and a screen reader get: the label not hidden; both stay in the button, so its
  // width is the same in every state.
  const labels = (busyKey: string) => {
    const wrapper = mount(BackupCard, { props: { busyKey, showToast: () => undefined } })
    return ['backup-restore', 'backup-export'].map((id) => {
      const button = wrapper.get(`[data-testid="${id}"]`)
      const shown = button.findAll('.backup-label > span').filter((label) => label.attributes('aria-hidden') === undefined)
      return [shown.map((label) => label.text()).join('|'), button.findAll('.backup-label > span').length, button.attributes('disabled') !== undefined]
    })
  }

  it.each([
    ['at rest', '', [['从备份恢复', 2, false], ['导出加密备份', 2, false]]],
    ['exporting', 'backup-export', [['从备份恢复', 2, true], ['导出中…', 2, true]]],
    ['restoring', 'backup-restore', [['恢复中…', 2, true], ['导出加密备份', 2, true]]],
    ['another action of the page busy', 'data-move', [['从备份恢复', 2, true], ['导出加密备份', 2, true]]],
  ])('%s: one label shown in each', (_label, busyKey, expected) => {
    expect(labels(busyKey)).toEqual(expected)
  })
})
