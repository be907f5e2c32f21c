import { describe, expect, it } from 'vitest'
import { buildImagePdf, concatBytes, pageContent } from './reportPdf'

// A small stand-in for the encoder's JPEG: the PDF copies it unchanged, so any bytes do.
const jpeg = Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x0a, 0x00, 0x25, 0xff, 0xd9])
const latin1 = (bytes: Uint8Array) => String.fromCharCode(...bytes)
const digits = (n: number) => String(n).length

describe('buildImagePdf', () => {
  it('writes the report PDF byte for byte', () => {
    const J = jpeg.length
    const content = 'q\n773.93 0 0 547.28 33.98 24.00 cm\n/Im0 Do\nQ\n'
    const objects = [
      '1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n',
      '2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n',
      '3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 841.89 595.28] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>\nendobj\n',
      `4 0 obj\n<< /Type /XObject /Subtype /Image /Width 1400 /Height 990 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ${J} >>\nstream\n${latin1(jpeg)}\nendstream\nendobj\n`,
      `5 0 obj\n<< /Length 45 >>\nstream\n${content}endstream\nendobj\n`,
    ]
    const offsets = [9, 58, 115, 251, 416 + J + digits(J)]
    const X = 510 + J + digits(J)
    const expected =
      '%PDF-1.4\n' +
      objects.join('') +
      'xref\n0 6\n0000000000 65535 f \n' +
      offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n `).join('\n') +
      `\ntrailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n${X}\n%%EOF\n`

    const pdf = buildImagePdf(jpeg, 1400, 990)
    expect(latin1(pdf)).toBe(expected)
    // each offset names the start of its object, the xref starts at X
    offsets.forEach((offset, i) => expect(latin1(pdf.slice(offset, offset + 8))).toBe(`${i + 1} 0 obj\n`))
    expect(latin1(pdf.slice(X, X + 5))).toBe('xref\n')
    // the JPEG sits in the image stream unchanged
    const at = latin1(pdf).indexOf('stream\n') + 7
    expect([...pdf.slice(at, at + J)]).toEqual([...jpeg])
  })

  it('counts the JPEG in bytes for a length of more digits', () => {
    const big = new Uint8Array(123_456).fill(7)
    const text = latin1(buildImagePdf(big, 1400, 990).slice(-40))
    expect(text.endsWith(`startxref\n${510 + 123_456 + 6}\n%%EOF\n`)).toBe(true)
  })

  it.each([
    [1400, 990, 'q\n773.93 0 0 547.28 33.98 24.00 cm\n/Im0 Do\nQ\n'],
    // taller than the page: the height decides the scale
    [100, 200, 'q\n273.64 0 0 547.28 284.13 24.00 cm\n/Im0 Do\nQ\n'],
    // wider: the width decides
    [2000, 100, 'q\n793.89 0 0 39.69 24.00 277.79 cm\n/Im0 Do\nQ\n'],
  ])('places a %i × %i image inside the margins, centred', (w, h, content) => {
    expect(pageContent(w, h)).toBe(content)
  })
})

describe('concatBytes', () => {
  it('joins the pieces in order', () => {
    expect([...concatBytes([Uint8Array.of(1, 2), new Uint8Array(0), Uint8Array.of(3)])]).toEqual([1, 2, 3])
  })
})
