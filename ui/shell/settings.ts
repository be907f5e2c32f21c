import { defineStore } from 'pinia'
import { pickAdapter } from '../data/repository'
import * as autostart from '../platform/autostart'
import { KeyValueStore } from '../platform/store'

export type ThemeId = 'light' | 'system' | 'dark'
export type SkinId = 'violet' | 'ocean' | 'berry' | 'apricot'

export interface AppSettings {
  theme: ThemeId
  skin: SkinId
  autoStart: boolean
  sidebarCollapsed: boolean
  initialized: boolean
}

/** Relative, so it stays in the default data directory when the data folder moves. */
export const SETTINGS_FILE = 'settings.json'
export const PREVIEW_SETTINGS_KEY = 'quillharbor.preview.settings.v1'

const FILE_DEFAULTS = { theme: 'light', skin: 'violet', sidebarCollapsed: false }

type StoredKey = 'theme' | 'skin' | 'sidebarCollapsed'

/** The document's theme; "system" lets the stylesheet follow the operating system. */
export function applyTheme(theme: string): void {
  const root = document.documentElement
  root.dataset.theme = theme
  root.style.colorScheme = theme === 'system' ? 'light dark' : theme
}

export function applySkin(skin: string): void {
  document.documentElement.dataset.skin = skin
}

const absent = (value: unknown) => value === undefined || value === null

/** Stored values are taken as they are; an unknown theme or skin simply shows the root palette. */
function given<T>(value: unknown, fallback: T): T {
  return absent(value) ? fallback : (value as T)
}

function readPreviewEntry(): Record<string, unknown> {
  const text = localStorage.getItem(PREVIEW_SETTINGS_KEY)
  if (text === null) {
    return {}
  }
  const parsed: unknown = JSON.parse(text)
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
    throw new Error('预览设置不是有效的对象')
  }
  return parsed as Record<string, unknown>
}

type StoredSettings = Omit<AppSettings, 'initialized'>

/** Where the settings live: the settings file and the system's autostart entry, or the preview's local storage. */
interface SettingsStorage {
  read(): Promise<StoredSettings>
  /** Stores one changed value; `all` is every value as it now stands. */
  write(key: StoredKey, value: unknown, all: StoredSettings): Promise<void>
  /** Asks for autostart on or off and hands `show` the state to show. */
  setAutoStart(enabled: boolean, all: StoredSettings, show: (enabled: boolean) => void): Promise<void>
}

const desktopStorage: SettingsStorage = {
  async read() {
    const store = await KeyValueStore.load(SETTINGS_FILE, { autoSave: true, defaults: FILE_DEFAULTS })
    const theme = await store.get('theme')
    let skin = await store.get('skin')
    if (absent(skin)) {
      // Earlier versions kept the skin under this name; it is read, never written.
      skin = await store.get('accent')
    }
    const sidebarCollapsed = await store.get('sidebarCollapsed')
    const autoStart = await autostart.isEnabled()
    return {
      theme: given(theme, 'light'),
      skin: given(skin, 'violet'),
      sidebarCollapsed: given(sidebarCollapsed, false),
      autoStart,
    }
  },
  async write(key, value) {
    const store = await KeyValueStore.load(SETTINGS_FILE, { autoSave: true })
    await store.set(key, value)
    await store.save()
  },
  // The state is what the operating system reports afterwards, not what was asked for: a
  // refusal that only shows in the re-read still leaves the switch off.
  async setAutoStart(enabled, _all, show) {
    if (enabled) {
      await autostart.enable()
    } else {
      await autostart.disable()
    }
    show(await autostart.isEnabled())
  },
}

function persistPreviewSettings(all: StoredSettings): void {
  localStorage.setItem(
    PREVIEW_SETTINGS_KEY,
    JSON.stringify({
      theme: all.theme,
      skin: all.skin,
      autoStart: all.autoStart,
      sidebarCollapsed: all.sidebarCollapsed,
    }),
  )
}

const previewStorage: SettingsStorage = {
  async read() {
    const entry = readPreviewEntry()
    return {
      theme: given(entry.theme, 'light'),
      skin: given(entry.skin, given(entry.accent, 'violet')),
      autoStart: given(entry.autoStart, false),
      sidebarCollapsed: given(entry.sidebarCollapsed, false),
    }
  },
  async write(_key, _value, all) {
    persistPreviewSettings(all)
  },
  // Shown at once, like the other values: a write the storage refuses still shows until restart.
  async setAutoStart(enabled, all, show) {
    show(enabled)
    persistPreviewSettings({ ...all, autoStart: enabled })
  },
}

const storage = () => pickAdapter(desktopStorage, previewStorage)

export const useSettingsStore = defineStore('settings', {
  state: (): AppSettings => ({
    theme: 'light',
    skin: 'violet',
    autoStart: false,
    sidebarCollapsed: false,
    initialized: false,
  }),

  actions: {
    /**
     * The first load. Nothing reaches the document unless every read
     * succeeded, so a failed start shows the plain root palette rather than
     * half of the user's choice.
     */
    async initialize(): Promise<void> {
      if (this.initialized) {
        return
      }
      const loaded = await storage().read()
      Object.assign(this, loaded)
      applyTheme(this.theme)
      applySkin(this.skin)
      this.initialized = true
    },

    /** Shows the theme at once; rejects when it could not be stored (it then still shows until restart). */
    async setTheme(theme: ThemeId): Promise<void> {
      this.theme = theme
      applyTheme(theme)
      await this.writeSetting('theme', theme)
    },

    async setSkin(skin: SkinId): Promise<void> {
      this.skin = skin
      applySkin(skin)
      await this.writeSetting('skin', skin)
    },

    async setSidebarCollapsed(collapsed: boolean): Promise<void> {
      this.sidebarCollapsed = collapsed
      await this.writeSetting('sidebarCollapsed', collapsed)
    },

    async setAutoStart(enabled: boolean): Promise<void> {
      await storage().setAutoStart(enabled, this.stored(), (shown) => {
        this.autoStart = shown
      })
    },

    async writeSetting(key: StoredKey, value: unknown): Promise<void> {
      await storage().write(key, value, this.stored())
    },

    stored(): StoredSettings {
      return { theme: this.theme, skin: this.skin, autoStart: this.autoStart, sidebarCollapsed: this.sidebarCollapsed }
    },
  },
})
