// The report image: a fixed 1400 × 990 picture of a report, the same whatever
// theme or skin the page shows. Positions are alphabetic baselines of the
// text's left end unless centred.
import { toMinutes, type Report, type SeriesPoint } from './reportCalculator'

export const REPORT_IMAGE_WIDTH = 1400
export const REPORT_IMAGE_HEIGHT = 990
export const NO_DRAWING_CONTEXT = '当前环境无法生成报告图片'

// The machine's CJK sans serif stands where a Windows machine has its UI font,
// and its monospace where it has Consolas.
const SANS = '"Noto Sans CJK SC", "Microsoft YaHei", sans-serif'
const MONO = '"DejaVu Sans Mono", Consolas, monospace'
const sans = (size: number, weight: number) => `${weight} ${size}px ${SANS}`

const COLOR = {
  background: '#f5f6f8',
  brand: '#5b55d6',
  ink: '#171923',
  muted: '#737785',
  card: '#ffffff',
  outline: '#e1e3e8',
  summaryFill: '#ecebff',
  summaryCaption: '#514bc5',
  body: '#282a35',
  focus: '#1b9a91',
  footer: '#90939d',
} as const

export function fillRoundRect(
  ctx: CanvasRenderingContext2D,
  x: number,
  y: number,
  width: number,
  height: number,
  radius: number,
  fill: string,
  stroke?: string,
): void {
  const r = Math.min(radius, width / 2, height / 2)
  ctx.beginPath()
  ctx.moveTo(x + r, y)
  ctx.arcTo(x + width, y, x + width, y + height, r)
  ctx.arcTo(x + width, y + height, x, y + height, r)
  ctx.arcTo(x, y + height, x, y, r)
  ctx.arcTo(x, y, x + width, y, r)
  ctx.closePath()
  ctx.fillStyle = fill
  ctx.fill()
  if (stroke !== undefined) {
    ctx.lineWidth = 1
    ctx.strokeStyle = stroke
    ctx.stroke()
  }
}

/** Draws `text` in lines no wider than `maxWidth`; what does not fit in `maxLines` is dropped. */
export function wrapCanvasText(
  ctx: CanvasRenderingContext2D,
  text: string,
  x: number,
  y: number,
  maxWidth: number,
  lineHeight: number,
  maxLines = 2,
): void {
  let line = ''
  let drawn = 0
  for (const character of text) {
    if (line !== '' && ctx.measureText(line + character).width > maxWidth) {
      ctx.fillText(line, x, y + drawn * lineHeight)
      drawn += 1
      line = character
      if (drawn >= maxLines) return
    } else {
      line += character
    }
  }
  if (drawn < maxLines && line !== '') ctx.fillText(line, x, y + drawn * lineHeight)
}

function text(ctx: CanvasRenderingContext2D, value: string, x: number, y: number, color: string, font: string): void {
  ctx.fillStyle = color
  ctx.font = font
  ctx.fillText(value, x, y)
}

/** The chart's bars as the image draws them, for a series of 4, 5 or 7 points. */
export function chartBars(series: readonly SeriesPoint[]) {
  const n = series.length
  const tenths = series.map((point) => toMinutes(point.focusSeconds) / 10)
  const top = Math.max(1, ...series.map((point, t) => Math.max(point.completedItems, tenths[t])))
  const slot = 755 / n
  const width = Math.max(10, 0.24 * slot)
  const bar = (x: number, value: number) => {
    const height = (value / top) * 190
    return height === 0 ? { x, y: 845, width, height: 2 } : { x, y: 845 - height, width, height }
  }
  return series.map((point, t) => {
    const x = 105 + t * slot + 0.2 * slot
    return {
      items: bar(x, point.completedItems),
      focus: bar(x + Math.max(13, 0.28 * slot), tenths[t]),
      labelX: 105 + t * slot + slot / 2,
    }
  })
}

function drawChart(ctx: CanvasRenderingContext2D, series: readonly SeriesPoint[]): void {
  const bars = chartBars(series)
  ctx.font = sans(14, 400)
  bars.forEach((bar, t) => {
    ctx.fillStyle = COLOR.brand
    ctx.fillRect(bar.items.x, bar.items.y, bar.items.width, bar.items.height)
    ctx.fillStyle = COLOR.focus
    ctx.fillRect(bar.focus.x, bar.focus.y, bar.focus.width, bar.focus.height)
    ctx.fillStyle = COLOR.muted
    ctx.textAlign = 'center'
    ctx.fillText(series[t].label, bar.labelX, 875)
  })
  ctx.textAlign = 'left'
}

/** Draws the report on a given context; `renderReportImage` makes the surface. */
export function drawReport(ctx: CanvasRenderingContext2D, report: Report, periodLabel: string): void {
  const weekly = report.kind === 'weekly'
  ctx.textAlign = 'left'
  ctx.textBaseline = 'alphabetic'
  ctx.fillStyle = COLOR.background
  ctx.fillRect(0, 0, REPORT_IMAGE_WIDTH, REPORT_IMAGE_HEIGHT)
  ctx.fillStyle = COLOR.brand
  ctx.fillRect(0, 0, 18, REPORT_IMAGE_HEIGHT)

  text(ctx, '栖羽台 · 本地效率报告', 72, 82, COLOR.brand, sans(22, 700))
  text(ctx, weekly ? '每周效率总结' : '月度效率总结', 72, 148, COLOR.ink, sans(46, 700))
  const generated = new Intl.DateTimeFormat('zh-CN', { dateStyle: 'medium', timeStyle: 'short' }).format(
    report.generatedAt,
  )
  text(ctx, `${periodLabel} · 生成于 ${generated}`, 72, 190, COLOR.muted, sans(21, 400))

  const current = report.current
  const cards = [
    ['完成事项', String(current.completedItems), '项'],
    ['专注时间', String(toMinutes(current.focusSeconds)), '分钟'],
    ['逾期事项', String(current.overdueItems), '项'],
    ['专注轮次', String(current.focusSessions), '次'],
  ] as const
  cards.forEach(([caption, number, unit], i) => {
    const x = 72 + 316 * i
    fillRoundRect(ctx, x, 235, 292, 150, 18, COLOR.card, COLOR.outline)
    text(ctx, caption, x + 24, 274, COLOR.muted, sans(18, 500))
    text(ctx, number, x + 24, 340, COLOR.ink, `700 46px ${MONO}`)
    const numberWidth = ctx.measureText(number).width
    text(ctx, unit, x + 36 + numberWidth, 340, COLOR.muted, sans(17, 400))
  })

  fillRoundRect(ctx, 72, 418, 1256, 112, 18, COLOR.summaryFill)
  text(ctx, '本期总结', 98, 454, COLOR.summaryCaption, sans(17, 700))
  ctx.fillStyle = COLOR.body
  ctx.font = sans(23, 600)
  wrapCanvasText(ctx, report.summary, 98, 493, 1196, 32, 2)

  fillRoundRect(ctx, 72, 564, 820, 340, 18, COLOR.card, COLOR.outline)
  text(ctx, weekly ? '每日完成与专注' : '每周完成与专注', 100, 607, COLOR.ink, sans(22, 700))
  drawChart(ctx, report.kind === 'weekly' ? report.daily : report.weekly)

  ctx.fillStyle = COLOR.brand
  ctx.fillRect(100, 916, 18, 8)
  text(ctx, '完成事项', 126, 925, COLOR.muted, sans(15, 400))
  ctx.fillStyle = COLOR.focus
  ctx.fillRect(222, 916, 18, 8)
  text(ctx, '专注分钟 ÷ 10', 248, 925, COLOR.muted, sans(15, 400))

  fillRoundRect(ctx, 920, 564, 408, 340, 18, COLOR.card, COLOR.outline)
  text(ctx, '数据亮点', 948, 607, COLOR.ink, sans(22, 700))
  const rows = [
    ['最高专注日', report.bestFocusDay ?? '暂无记录'],
    ['高优先级完成', `${current.highPriorityCompleted} 项`],
    ['上一周期', `${report.previous.completedItems} 项 · ${toMinutes(report.previous.focusSeconds)} 分钟`],
  ] as const
  rows.forEach(([caption, value], n) => {
    text(ctx, caption, 948, 658 + 72 * n, COLOR.muted, sans(16, 400))
    text(ctx, value, 948, 690 + 72 * n, COLOR.body, sans(22, 700))
  })
  text(ctx, '全部数据仅在当前设备本地统计', 948, 884, COLOR.footer, sans(15, 400))
}

export function renderReportImage(report: Report, periodLabel: string): HTMLCanvasElement {
  const canvas = document.createElement('canvas')
  canvas.width = REPORT_IMAGE_WIDTH
  canvas.height = REPORT_IMAGE_HEIGHT
  const ctx = canvas.getContext('2d')
  if (ctx === null) throw new Error(NO_DRAWING_CONTEXT)
  drawReport(ctx, report, periodLabel)
  return canvas
}
