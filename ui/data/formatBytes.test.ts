import { describe, expect, it } from 'vitest'
import { formatBytes } from './formatBytes'

describe('formatBytes', () => {
  it.each([
    [0, '1 KB'],
    [1, '1 KB'],
    [511, '1 KB'],
    [1536, '2 KB'], // halves round up
    [1535, '1 KB'],
    [10 * 1024, '10 KB'],
    [1_048_575, '1024 KB'], // rounds up to 1024 but is still below one megabyte
    [1_048_576, '1.0 MB'],
    [1_310_720, '1.3 MB'], // exactly 1.25 rounds up
    [1_300_000, '1.2 MB'],
    [5 * 1024 ** 3, '5120.0 MB'], // no larger unit
  ])('%d bytes → %s', (bytes, expected) => {
    expect(formatBytes(bytes)).toBe(expected)
  })
})
