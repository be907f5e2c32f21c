import { describe, expect, it } from 'vitest'

// The shell puts the rooms together; a room that reached back into the shell would tie the two
// into one again (and load the whole shell with any view that a test mounts).
const sources = import.meta.glob<string>(['../**/*.ts', '../**/*.vue', '!../**/*.test.ts', '!../testing/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
})

function importsOf(text: string): string[] {
  return [...text.matchAll(/^\s*import\s[^'"]*['"]([^'"]+)['"]/gm)].map((match) => match[1])
}

describe('room boundaries', () => {
  const files = Object.entries(sources)
  it('finds the page sources', () => {
    expect(files.length).toBeGreaterThan(30)
  })

  it.each([
    ['no room outside the shell imports from it', (file: string) => !file.startsWith('../shell/') && file !== '../main.ts', /(^|\/)shell\//],
    ['the bridge layer imports nothing of the page', (file: string) => file.startsWith('../platform/'), /^\.\.\//],
    ['shared pieces import no room', (file: string) => file.startsWith('../common/'), /(^|\/)(shell|items|data|launcher|reports)\//],
  ])('%s', (_, applies, forbidden) => {
    const offending = files
      .filter(([file]) => applies(file))
      .flatMap(([file, text]) => importsOf(text).filter((target) => forbidden.test(target)).map((target) => `${file} → ${target}`))
    expect(offending).toEqual([])
  })
})
