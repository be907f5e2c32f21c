import { describe, expect, it } from 'vitest'
import { faviconUrlFor } from './faviconUrl'

describe('faviconUrlFor', () => {
  it.each([
    ['https://mail.example.com/inbox?folder=1#top', 'https://mail.example.com/favicon.ico'],
    ['https://example.com:443/a', 'https://example.com/favicon.ico'],
    ['https://example.com:8443/a', 'https://example.com:8443/favicon.ico'],
    ['http://example.com:80/', 'http://example.com/favicon.ico'],
    ['https://bücher.example/x', 'https://xn--bcher-kva.example/favicon.ico'],
    ['HTTPS://Example.COM/', 'https://example.com/favicon.ico'],
    ['example.com', null],
    ['not a url', null],
    ['', null],
    ['file:///etc/passwd', null],
    ['data:text/plain,hi', null],
  ])('%s gives %s', (address, expected) => {
    expect(faviconUrlFor(address)).toBe(expected)
  })
})
