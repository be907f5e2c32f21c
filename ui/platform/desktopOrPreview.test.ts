import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge } from '../testing/fakeBridge'
import { openSite, programsAvailable } from './launch'
import { snapshotsAvailable } from './snapshot'
import { setReminderAttention } from './window'

// The rooms ask these wrappers, never which shell they run in: in the desktop shell each goes
// to the core, in a browser preview each does the preview's own thing and sends nothing.
afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('wrappers that decide between the desktop shell and a browser preview', () => {
  it.each([
    ['a site with its browser', () => openSite('https://example.org/', '/usr/bin/firefox'), 'launch_with_browser', { executablePath: '/usr/bin/firefox', url: 'https://example.org/' }],
    ['a site with the default browser', () => openSite('https://example.org/', null), 'plugin:opener|open_url', { url: 'https://example.org/' }],
    ['reminder attention', async () => setReminderAttention(true), 'set_reminder_attention', { active: true }],
  ])('the desktop shell sends %s to the core', async (_name, run, command, args) => {
    const fake = installFakeBridge()
    const tab = vi.spyOn(window, 'open').mockReturnValue(null)
    await run()
    expect(fake.bridge.invoke).toHaveBeenCalledWith(command, args)
    expect(tab).not.toHaveBeenCalled()
    expect(programsAvailable()).toBe(true)
    expect(snapshotsAvailable()).toBe(true)
  })

  it('a preview opens a site in a tab of its own, asks nothing of a window, and has no programs or vault', async () => {
    const tab = vi.spyOn(window, 'open').mockReturnValue(null)
    await openSite('https://example.org/', '/usr/bin/firefox')
    setReminderAttention(true)
    expect(tab).toHaveBeenCalledWith('https://example.org/', '_blank', 'noopener,noreferrer')
    expect(programsAvailable()).toBe(false)
    expect(snapshotsAvailable()).toBe(false)
  })
})
