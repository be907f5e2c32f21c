// The report PDF: one A4 landscape page showing one JPEG, written byte by byte.
// The layout is fixed (objects 1 to 5, a cross-reference table, the trailer),
// so the same JPEG always gives the same file.

const PAGE_WIDTH = 841.89
const PAGE_HEIGHT = 595.28
const MARGIN = 24

const encoder = new TextEncoder()

/** The pieces joined in order, in one allocation of the total size. */
export function concatBytes(parts: readonly Uint8Array[]): Uint8Array {
  let total = 0
  for (const part of parts) total += part.length
  const out = new Uint8Array(total)
  let offset = 0
  for (const part of parts) {
    out.set(part, offset)
    offset += part.length
  }
  return out
}

/** The content stream that places the image, fitted inside the margins and centred. */
export function pageContent(width: number, height: number): string {
  const scale = Math.min((PAGE_WIDTH - 2 * MARGIN) / width, (PAGE_HEIGHT - 2 * MARGIN) / height)
  const dw = width * scale
  const dh = height * scale
  const dx = (PAGE_WIDTH - dw) / 2
  const dy = (PAGE_HEIGHT - dh) / 2
  return `q\n${dw.toFixed(2)} 0 0 ${dh.toFixed(2)} ${dx.toFixed(2)} ${dy.toFixed(2)} cm\n/Im0 Do\nQ\n`
}

export function buildImagePdf(jpeg: Uint8Array, width: number, height: number): Uint8Array {
  const content = pageContent(width, height)
  const parts: Uint8Array[] = []
  const offsets: number[] = []
  let length = 0
  const push = (part: Uint8Array | string) => {
    const bytes = typeof part === 'string' ? encoder.encode(part) : part
    parts.push(bytes)
    length += bytes.length
  }
  const object = (n: number, body: () => void) => {
    offsets.push(length)
    push(`${n} 0 obj\n`)
    body()
    push('\nendobj\n')
  }

  push('%PDF-1.4\n')
  object(1, () => push('<< /Type /Catalog /Pages 2 0 R >>'))
  object(2, () => push('<< /Type /Pages /Kids [3 0 R] /Count 1 >>'))
  object(3, () =>
    push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${PAGE_WIDTH} ${PAGE_HEIGHT}] ` +
        '/Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>',
    ),
  )
  object(4, () => {
    push(
      `<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceRGB ` +
        `/BitsPerComponent 8 /Filter /DCTDecode /Length ${jpeg.length} >>\nstream\n`,
    )
    push(jpeg)
    push('\nendstream')
  })
  // The content ends with its own line end, so "endstream" follows directly.
  object(5, () => push(`<< /Length ${encoder.encode(content).length} >>\nstream\n${content}endstream`))

  const xref = length
  const entries = offsets.map((offset) => `${String(offset).padStart(10, '0')} 00000 n `)
  push(`xref\n0 6\n0000000000 65535 f \n${entries.join('\n')}`)
  push(`\ntrailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`)
  return concatBytes(parts)
}
