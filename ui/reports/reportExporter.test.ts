import { afterEach, describe, expect, it, vi } from 'vitest'
import { answerByName, installFakeBridge } from '../testing/fakeBridge'
import { canvasToBlob, IMAGE_FAILED, reportFileName, safeFileLabel, saveReportFile } from './reportExporter'

const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13])
const JPEG = Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46])

// A canvas whose encoder answers with the given bytes (or nothing) whatever type is asked.
function canvasEncoding(bytes: Uint8Array | null) {
  const toBlob = vi.fn((callback: BlobCallback) => callback(bytes === null ? null : new Blob([bytes as Uint8Array<ArrayBuffer>])))
  return { canvas: { toBlob, width: 1400, height: 990 } as unknown as HTMLCanvasElement, toBlob }
}

describe('file names', () => {
  it.each([
    ['a weekly label', '2026/12/14 - 2026/12/20', '2026-12-14---2026-12-20'],
    ['a monthly label', '2026年12月', '2026年12月'],
    ['every refused character, runs made one', 'a\\b/c:d*e?f"g<h>i|j \t\nk', 'a-b-c-d-e-f-g-h-i-j-k'],
  ])('%s', (_what, label, safe) => {
    expect(safeFileLabel(label)).toBe(safe)
  })

  it('puts the product word and the extension around the label', () => {
    expect(reportFileName('2026/12/14 - 2026/12/20', 'pdf')).toBe('栖羽台-2026-12-14---2026-12-20.pdf')
  })
})

describe('canvasToBlob', () => {
  it.each([
    ['a PNG asked for and given', 'image/png', PNG, true],
    ['a JPEG asked for and given', 'image/jpeg', JPEG, true],
    // encoders fall back to PNG silently when they cannot make a JPEG
    ['a PNG given where a JPEG was asked for', 'image/jpeg', PNG, false],
    ['a JPEG given where a PNG was asked for', 'image/png', JPEG, false],
    ['nothing encoded', 'image/png', null, false],
    ['an empty encoding', 'image/png', new Uint8Array(0), false],
  ])('%s', async (_what, type, bytes, ok) => {
    const { canvas, toBlob } = canvasEncoding(bytes)
    const result = canvasToBlob(canvas, type, 0.94)
    if (ok) {
      expect([...(await result)]).toEqual([...(bytes as Uint8Array)])
    } else {
      await expect(result).rejects.toThrowError(IMAGE_FAILED)
    }
    expect(toBlob).toHaveBeenCalledWith(expect.any(Function), type, 0.94)
  })
})

describe('saveReportFile in the desktop shell', () => {
  it('asks for the target with one filter, then hands the path and the bytes to the core', async () => {
    const saved: Record<string, unknown>[] = []
    const { bridge } = installFakeBridge(
      answerByName({
        'plugin:dialog|save': () => '/home/u/栖羽台-2026年12月.pdf',
        save_report_export: (args) => {
          saved.push(args)
          return null
        },
      }),
    )
    await expect(saveReportFile(Uint8Array.of(1, 2, 255), '栖羽台-2026年12月.pdf', 'pdf')).resolves.toBe(
      '/home/u/栖羽台-2026年12月.pdf',
    )
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:dialog|save', {
      options: { title: '导出报告', defaultPath: '栖羽台-2026年12月.pdf', filters: [{ name: 'PDF 文档', extensions: ['pdf'] }] },
    })
    // The bytes go to the bridge as they are; it sends them as base64.
    expect(saved).toEqual([{ path: '/home/u/栖羽台-2026年12月.pdf', bytes: Uint8Array.of(1, 2, 255) }])
  })

  it('writes nothing when the dialog is cancelled', async () => {
    const { bridge } = installFakeBridge(answerByName({ 'plugin:dialog|save': () => null }))
    await expect(saveReportFile(PNG, 'r.png', 'png')).resolves.toBeNull()
    expect(bridge.invoke).toHaveBeenCalledTimes(1)
  })

  it('rejects with the core plain sentence', async () => {
    installFakeBridge(
      answerByName({
        'plugin:dialog|save': () => '/x/r.png',
        save_report_export: () => {
          throw '无法保存报告：No space left on device (os error 28)'
        },
      }),
    )
    await expect(saveReportFile(PNG, 'r.png', 'png')).rejects.toBe('无法保存报告：No space left on device (os error 28)')
  })
})

describe('saveReportFile in browser preview mode', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  it('downloads the file under its name and releases the address a second later', async () => {
    vi.useFakeTimers()
    const created: Blob[] = []
    vi.stubGlobal('URL', Object.assign(URL, {
      createObjectURL: vi.fn((blob: Blob) => {
        created.push(blob)
        return 'blob:report'
      }),
      revokeObjectURL: vi.fn(),
    }))
    const clicks: { href: string; download: string }[] = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push({ href: this.getAttribute('href') ?? '', download: this.download })
    })

    await expect(saveReportFile(PNG, '栖羽台-2026年12月.png', 'png')).resolves.toBe('栖羽台-2026年12月.png')
    expect(clicks).toEqual([{ href: 'blob:report', download: '栖羽台-2026年12月.png' }])
    expect(created[0].type).toBe('image/png')
    expect(created[0].size).toBe(PNG.length)
    vi.advanceTimersByTime(999)
    expect(URL.revokeObjectURL).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:report')
  })
})
