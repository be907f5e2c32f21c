import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge } from '../testing/fakeBridge'
import { PREVIEW_SETTINGS_KEY, SETTINGS_FILE, useSettingsStore } from './settings'

// The services behind the store, in memory: one settings file that outlives
// the page (a "restart" is a fresh store reading it again) and the system's
// start-at-log-on registration.
const services = vi.hoisted(() => {
  const state = {
    file: {} as Record<string, unknown>,
    loads: [] as Array<{ path: string; options: unknown }>,
    failing: new Set<string>(),
    registered: false,
    /** What the system does with an enable: register, or silently ignore it. */
    honoursEnable: true,
  }
  const fail = (operation: string) => {
    if (state.failing.has(operation)) {
      return Promise.reject(`${operation} 失败`)
    }
    return null
  }
  class FakeStore {
    private held: Record<string, unknown>
    constructor() {
      this.held = { ...state.file }
    }
    static async load(path: string, options: unknown) {
      state.loads.push({ path, options })
      return fail('load') ?? new FakeStore()
    }
    async get(key: string) {
      return fail(`get:${key}`) ?? (key in this.held ? this.held[key] : undefined)
    }
    async set(key: string, value: unknown) {
      this.held[key] = value
      return fail('set') ?? undefined
    }
    async save() {
      return fail('save') ?? void (state.file = { ...this.held })
    }
  }
  const autostart = {
    isEnabled: async () => fail('isEnabled') ?? state.registered,
    enable: async () => fail('enable') ?? void (state.registered = state.honoursEnable),
    disable: async () => fail('disable') ?? void (state.registered = false),
  }
  return { state, FakeStore, autostart }
})

vi.mock('../platform/store', () => ({ KeyValueStore: services.FakeStore }))
vi.mock('../platform/autostart', () => services.autostart)

const root = document.documentElement

function freshPage() {
  setActivePinia(createPinia())
  return useSettingsStore()
}

function shownOnRoot() {
  return { theme: root.dataset.theme, skin: root.dataset.skin, colorScheme: root.style.colorScheme }
}

beforeEach(() => {
  Object.assign(services.state, { file: {}, loads: [], registered: false, honoursEnable: true })
  services.state.failing.clear()
  delete root.dataset.theme
  delete root.dataset.skin
  root.style.colorScheme = ''
  localStorage.clear()
})

describe('settings in the desktop shell', () => {
  beforeEach(() => {
    installFakeBridge(() => Promise.reject('the wrappers are faked; nothing may reach the bridge'))
  })

  it.each([
    ['an empty file', {}, false, { theme: 'light', skin: 'violet', sidebarCollapsed: false, autoStart: false }],
    [
      'every key',
      { theme: 'dark', skin: 'ocean', sidebarCollapsed: true },
      true,
      { theme: 'dark', skin: 'ocean', sidebarCollapsed: true, autoStart: true },
    ],
    ['the older skin key only', { accent: 'berry' }, false, { skin: 'berry' }],
    ['both skin keys', { skin: 'apricot', accent: 'berry' }, false, { skin: 'apricot' }],
    ['a null skin falls back to the older key', { skin: null, accent: 'berry' }, false, { skin: 'berry' }],
    ['a value outside the lists', { theme: 'sepia', skin: 'mint' }, false, { theme: 'sepia', skin: 'mint' }],
  ])('reads %s', async (_label, file, registered, expected) => {
    services.state.file = file
    services.state.registered = registered
    const settings = freshPage()
    await settings.initialize()
    expect(settings.$state).toMatchObject({ ...expected, initialized: true })
    expect(shownOnRoot()).toMatchObject({ theme: settings.theme, skin: settings.skin })
  })

  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'light dark'],
  ])('sets the root colour scheme for %s to "%s"', async (theme, scheme) => {
    services.state.file = { theme }
    await freshPage().initialize()
    expect(root.style.colorScheme).toBe(scheme)
  })

  it('opens the file with its defaults once, and without them for every write', async () => {
    const settings = freshPage()
    await settings.initialize()
    await settings.initialize()
    await settings.setTheme('dark')
    expect(services.state.loads).toEqual([
      { path: SETTINGS_FILE, options: { autoSave: true, defaults: { theme: 'light', skin: 'violet', sidebarCollapsed: false } } },
      { path: SETTINGS_FILE, options: { autoSave: true } },
    ])
  })

  it.each(['load', 'get:theme', 'get:accent', 'isEnabled'])(
    'a failing %s rejects the load and leaves the document alone',
    async (operation) => {
      services.state.file = { theme: 'dark', sidebarCollapsed: true }
      services.state.failing.add(operation)
      const settings = freshPage()
      await expect(settings.initialize()).rejects.toBeDefined()
      expect(settings.initialized).toBe(false)
      expect(shownOnRoot()).toEqual({ theme: undefined, skin: undefined, colorScheme: '' })
      // A later attempt may still succeed.
      services.state.failing.clear()
      await settings.initialize()
      expect(settings.initialized).toBe(true)
    },
  )

  it.each([
    ['theme', (s: ReturnType<typeof freshPage>) => s.setTheme('dark'), { theme: 'dark' }],
    ['skin', (s: ReturnType<typeof freshPage>) => s.setSkin('apricot'), { skin: 'apricot' }],
    ['sidebar', (s: ReturnType<typeof freshPage>) => s.setSidebarCollapsed(true), { sidebarCollapsed: true }],
  ])('stores a new %s in the file for the next start', async (_label, change, expected) => {
    await freshPage().initialize()
    await change(useSettingsStore())
    expect(services.state.file).toMatchObject(expected)
    expect(services.state.file).not.toHaveProperty('autoStart')
    const restarted = freshPage()
    await restarted.initialize()
    expect(restarted.$state).toMatchObject(expected)
  })

  it.each(['set', 'save'])('a failing %s keeps the new value on show and rejects', async (operation) => {
    services.state.file = { theme: 'light', skin: 'violet' }
    const settings = freshPage()
    await settings.initialize()
    services.state.failing.add(operation)

    await expect(settings.setSkin('berry')).rejects.toBe(`${operation} 失败`)
    await expect(settings.setTheme('dark')).rejects.toBe(`${operation} 失败`)
    expect(settings.$state).toMatchObject({ theme: 'dark', skin: 'berry' })
    expect(shownOnRoot()).toEqual({ theme: 'dark', skin: 'berry', colorScheme: 'dark' })

    services.state.failing.clear()
    const restarted = freshPage()
    await restarted.initialize()
    expect(restarted.$state).toMatchObject({ theme: 'light', skin: 'violet' })
  })

  it.each([
    ['the system registers it', true, [], true, true],
    ['the system ignores it silently', false, [], false, true],
    ['enable is refused', true, ['enable'], false, false],
    ['the re-read fails', true, ['isEnabled'], false, false],
  ])('enabling start at log-on when %s', async (_label, honours, failing, expected, resolves) => {
    const settings = freshPage()
    await settings.initialize()
    services.state.honoursEnable = honours
    failing.forEach((operation) => services.state.failing.add(operation))
    const change = settings.setAutoStart(true)
    await (resolves ? expect(change).resolves.toBeUndefined() : expect(change).rejects.toBeDefined())
    expect(settings.autoStart).toBe(expected)
  })

  it('disabling start at log-on shows the registration afterwards', async () => {
    services.state.registered = true
    const settings = freshPage()
    await settings.initialize()
    await settings.setAutoStart(false)
    expect([settings.autoStart, services.state.registered]).toEqual([false, false])
  })
})

describe('settings in browser preview mode', () => {
  const entry = () => JSON.parse(localStorage.getItem(PREVIEW_SETTINGS_KEY) ?? 'null')

  it('keeps all four values through a reload in one entry', async () => {
    const settings = freshPage()
    await settings.initialize()
    await settings.setTheme('system')
    await settings.setSkin('ocean')
    await settings.setSidebarCollapsed(true)
    await settings.setAutoStart(true)
    expect(entry()).toEqual({ theme: 'system', skin: 'ocean', autoStart: true, sidebarCollapsed: true })

    const reloaded = freshPage()
    await reloaded.initialize()
    expect(reloaded.$state).toEqual({
      theme: 'system',
      skin: 'ocean',
      autoStart: true,
      sidebarCollapsed: true,
      initialized: true,
    })
    expect(shownOnRoot()).toEqual({ theme: 'system', skin: 'ocean', colorScheme: 'light dark' })
    expect(services.state.loads).toEqual([])
  })

  it.each([
    ['no entry', null, 'violet'],
    ['the older skin key', { accent: 'apricot' }, 'apricot'],
    ['both skin keys', { skin: 'ocean', accent: 'apricot' }, 'ocean'],
  ])('reads the skin from %s', async (_label, stored, skin) => {
    if (stored) localStorage.setItem(PREVIEW_SETTINGS_KEY, JSON.stringify(stored))
    const settings = freshPage()
    await settings.initialize()
    expect(settings.skin).toBe(skin)
  })

  it.each(['{not json', '5', 'null'])('fails the load on the entry %s', async (text) => {
    localStorage.setItem(PREVIEW_SETTINGS_KEY, text)
    const settings = freshPage()
    await expect(settings.initialize()).rejects.toBeDefined()
    expect([settings.initialized, root.dataset.theme]).toEqual([false, undefined])
  })

  describe('when local storage refuses the write', () => {
    afterEach(() => {
      vi.restoreAllMocks()
    })

    it('keeps the new value on show and rejects', async () => {
      const settings = freshPage()
      await settings.initialize()
      vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
        throw new DOMException('quota', 'QuotaExceededError')
      })
      await expect(settings.setTheme('dark')).rejects.toThrow('quota')
      await expect(settings.setAutoStart(true)).rejects.toThrow('quota')
      expect([settings.theme, settings.autoStart, root.dataset.theme]).toEqual(['dark', true, 'dark'])
    })
  })
})
