import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { answerByName, installFakeBridge } from '../testing/fakeBridge'
import {
  FRONTEND_ERRORS_KEY,
  MAX_EXPORTED_BYTES,
  MAX_MESSAGE_LENGTH,
  TRUNCATION_MARK,
  exportedErrorsText,
  frontendDiagnostics,
  readFrontendErrors,
  recordFrontendError,
  resetFrontendDiagnosticsForTests,
  type FrontendError,
} from './frontendDiagnostics'

const NOW = new Date('2026-03-04T05:06:07.089Z')

function rejection(reason: unknown): PromiseRejectionEvent {
  // jsdom has no PromiseRejectionEvent; the listener reads only `reason`.
  return Object.assign(new Event('unhandledrejection'), { reason }) as PromiseRejectionEvent
}

function entry(message: string): FrontendError {
  return { time: NOW.toISOString(), type: 'error', message }
}

describe('page error capture', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: NOW })
    localStorage.clear()
    frontendDiagnostics.initialize()
  })
  afterEach(() => {
    resetFrontendDiagnosticsForTests()
    vi.useRealTimers()
  })

  it.each([
    [
      'an error with its script',
      new ErrorEvent('error', { message: 'x is not defined', filename: 'app://assets/index.js', lineno: 12, colno: 7 }),
      { time: '2026-03-04T05:06:07.089Z', type: 'error', message: 'x is not defined', source: 'app://assets/index.js:12:7' },
    ],
    [
      'an error with an empty message and no script',
      new ErrorEvent('error', { message: '' }),
      { time: '2026-03-04T05:06:07.089Z', type: 'error', message: '未知页面错误' },
    ],
    [
      'a plain-string rejection',
      rejection('报告只能导出为 .png 或 .pdf 文件'),
      { time: '2026-03-04T05:06:07.089Z', type: 'unhandledrejection', message: '报告只能导出为 .png 或 .pdf 文件' },
    ],
    [
      'an error object without a stack',
      rejection(Object.assign(new Error('坏了'), { stack: undefined })),
      { time: '2026-03-04T05:06:07.089Z', type: 'unhandledrejection', message: '坏了\n' },
    ],
    [
      'a reason that cannot be turned into text',
      rejection(Object.create(null)),
      { time: '2026-03-04T05:06:07.089Z', type: 'unhandledrejection', message: '[object Object]' },
    ],
  ])('keeps %s', (_label, event, expected) => {
    window.dispatchEvent(event)
    expect(localStorage.getItem(FRONTEND_ERRORS_KEY)).toBe(JSON.stringify([expected]))
  })

  it('keeps the message and stack of an error object', () => {
    const failure = new Error('读取失败')
    window.dispatchEvent(rejection(failure))
    expect(readFrontendErrors()[0].message).toBe(`读取失败\n${failure.stack}`)
  })

  it('installs its listeners once', () => {
    frontendDiagnostics.initialize()
    window.dispatchEvent(new ErrorEvent('error', { message: 'once' }))
    expect(readFrontendErrors()).toHaveLength(1)
  })

  it('drops the oldest with the 31st error', () => {
    for (let i = 1; i <= 31; i += 1) {
      window.dispatchEvent(new ErrorEvent('error', { message: `第 ${i} 个` }))
    }
    const kept = readFrontendErrors()
    expect(kept).toHaveLength(30)
    expect(kept[0].message).toBe('第 2 个')
    expect(kept[29].message).toBe('第 31 个')
  })

  it('cuts a huge message to a sane length', () => {
    window.dispatchEvent(rejection('界'.repeat(100_000)))
    const [kept] = readFrontendErrors()
    expect(kept.message).toBe('界'.repeat(MAX_MESSAGE_LENGTH) + TRUNCATION_MARK)
  })

  it.each([
    ['not JSON', '{broken'],
    ['an object', '{"time":"x"}'],
    ['a number', '42'],
  ])('starts a new list over a stored value that is %s', (_label, stored) => {
    localStorage.setItem(FRONTEND_ERRORS_KEY, stored)
    expect(readFrontendErrors()).toEqual([])
    expect(exportedErrorsText()).toBe('[]')
    recordFrontendError(entry('new'))
    expect(readFrontendErrors()).toEqual([entry('new')])
  })

  it('leaves out stored entries of the wrong shape', () => {
    localStorage.setItem(FRONTEND_ERRORS_KEY, JSON.stringify([entry('good'), { type: 'error' }, 7, null]))
    expect(readFrontendErrors()).toEqual([entry('good')])
  })

  it('survives a storage that refuses to write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    expect(() => window.dispatchEvent(new ErrorEvent('error', { message: 'x' }))).not.toThrow()
  })
})

describe('what the export sends', () => {
  it('drops the oldest entries until the list fits the core limit', () => {
    // Control characters are escaped six bytes each in JSON, so 30 cut messages still pass the limit.
    const list = Array.from({ length: 30 }, (_, i) => entry(`${i}:` + '\u0001'.repeat(MAX_MESSAGE_LENGTH)))
    const text = exportedErrorsText(list)
    const sent = JSON.parse(text) as FrontendError[]
    expect(new TextEncoder().encode(text).length).toBeLessThanOrEqual(MAX_EXPORTED_BYTES)
    expect(sent.length).toBeLessThan(30)
    expect(sent.at(-1)!.message.startsWith('29:')).toBe(true)
    expect(sent[0].message.startsWith(`${30 - sent.length}:`)).toBe(true)
  })
})

describe('frontendDiagnostics.export', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: NOW })
    localStorage.clear()
  })
  afterEach(() => vi.useRealTimers())

  it('refuses in browser preview mode with an error object', async () => {
    await expect(frontendDiagnostics.export()).rejects.toThrow(new Error('请在桌面应用中导出诊断日志'))
  })

  it.each([
    ['a chosen .txt name', '/home/u/诊断.txt', '/home/u/诊断.txt'],
    ['a name without extension', '/home/u/诊断', '/home/u/诊断.txt'],
    ['a hidden name', '/home/u/.notes', '/home/u/.notes.txt'],
    ['another extension, left for the core to refuse', '/home/u/a.log', '/home/u/a.log'],
  ])('exports to %s', async (_label, chosen, written) => {
    recordFrontendError(entry('kept'))
    const { bridge } = installFakeBridge(
      answerByName({
        'plugin:dialog|save': () => chosen,
        export_diagnostic_log: (args) => args.path,
      }),
    )
    await expect(frontendDiagnostics.export()).resolves.toBe(written)
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:dialog|save', {
      options: { defaultPath: '栖羽台-诊断日志-2026-03-04.txt', filters: [{ name: '文本日志', extensions: ['txt'] }] },
    })
    expect(bridge.invoke).toHaveBeenCalledWith('export_diagnostic_log', {
      path: written,
      frontendErrors: JSON.stringify([entry('kept')]),
    })
    // An export keeps the list.
    expect(readFrontendErrors()).toHaveLength(1)
  })

  it('answers null and writes nothing when the dialog is cancelled', async () => {
    const { bridge } = installFakeBridge(answerByName({ 'plugin:dialog|save': () => null }))
    await expect(frontendDiagnostics.export()).resolves.toBeNull()
    expect(bridge.invoke).toHaveBeenCalledTimes(1)
  })

  it('sends "[]" without stored errors', async () => {
    const { bridge } = installFakeBridge(
      answerByName({ 'plugin:dialog|save': () => '/tmp/a.txt', export_diagnostic_log: (args) => args.path }),
    )
    await frontendDiagnostics.export()
    expect(bridge.invoke).toHaveBeenLastCalledWith('export_diagnostic_log', { path: '/tmp/a.txt', frontendErrors: '[]' })
  })
})
