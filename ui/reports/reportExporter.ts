// A computed report turned into a file the user keeps: the report image as a
// PNG, or as a JPEG on the one-page report PDF. The core writes the bytes in
// the desktop shell; browser preview mode hands them over as a download.
import { pickAdapter } from '../data/repository'
import { save } from '../platform/dialog'
import { saveReportExport } from '../platform/reportExport'
import { toMinutes, type Report } from './reportCalculator'
import { buildImagePdf } from './reportPdf'
import { renderReportImage } from './reportImage'

export { toMinutes }
export { concatBytes, buildImagePdf } from './reportPdf'
export { fillRoundRect, renderReportImage, wrapCanvasText } from './reportImage'

export type ExportFormat = 'png' | 'pdf'
export const IMAGE_FAILED = '报告图片生成失败'
const JPEG_QUALITY = 0.94

const FORMATS = {
  png: { mime: 'image/png', filter: 'PNG 图片' },
  pdf: { mime: 'application/pdf', filter: 'PDF 文档' },
} as const

/** The period label with every run of characters a file name cannot hold made one "-". */
export function safeFileLabel(label: string): string {
  return label.replace(/[\\/:*?"<>|\s]+/g, '-')
}

export function reportFileName(periodLabel: string, format: ExportFormat): string {
  return `栖羽台-${safeFileLabel(periodLabel)}.${format}`
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]
const JPEG_SOI = [0xff, 0xd8, 0xff]

function startsWith(bytes: Uint8Array, signature: readonly number[]): boolean {
  return bytes.length > signature.length && signature.every((byte, i) => bytes[i] === byte)
}

/**
 * The encoded bytes of the image. An encoder that cannot make the type asked
 * for falls back to PNG without saying so; the signature check turns that into
 * a failure instead of a JPEG-less PDF saved as success.
 */
export async function canvasToBlob(image: HTMLCanvasElement, type: string, quality?: number): Promise<Uint8Array> {
  const blob = await new Promise<Blob | null>((resolve) => {
    try {
      image.toBlob(resolve, type, quality)
    } catch {
      resolve(null)
    }
  })
  if (blob === null || blob.size === 0) throw new Error(IMAGE_FAILED)
  const bytes = new Uint8Array(await blob.arrayBuffer())
  const signature = type === 'image/jpeg' ? JPEG_SOI : type === 'image/png' ? PNG_SIGNATURE : null
  if (signature !== null && !startsWith(bytes, signature)) throw new Error(IMAGE_FAILED)
  return bytes
}

function download(bytes: Uint8Array, fileName: string, format: ExportFormat): string {
  const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type: FORMATS[format].mime })
  const address = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = address
  link.download = fileName
  link.rel = 'noopener'
  link.style.display = 'none'
  document.body.append(link)
  link.click()
  link.remove()
  setTimeout(() => URL.revokeObjectURL(address), 1_000)
  return fileName
}

async function saveWithDialog(bytes: Uint8Array, fileName: string, format: ExportFormat): Promise<string | null> {
  const path = await save({
    title: '导出报告',
    defaultPath: fileName,
    filters: [{ name: FORMATS[format].filter, extensions: [format] }],
  })
  if (path === null) return null
  await saveReportExport(path, bytes)
  return path
}

/** The saved path (desktop), the downloaded file name (preview), or null when the dialog was cancelled. */
export async function saveReportFile(bytes: Uint8Array, fileName: string, format: ExportFormat): Promise<string | null> {
  return pickAdapter<typeof saveWithDialog>(saveWithDialog, async (...args) => download(...args))(bytes, fileName, format)
}

export async function exportReport(report: Report, periodLabel: string, format: ExportFormat): Promise<string | null> {
  const image = renderReportImage(report, periodLabel)
  const fileName = reportFileName(periodLabel, format)
  const bytes =
    format === 'png'
      ? await canvasToBlob(image, 'image/png')
      : buildImagePdf(await canvasToBlob(image, 'image/jpeg', JPEG_QUALITY), image.width, image.height)
  return saveReportFile(bytes, fileName, format)
}
