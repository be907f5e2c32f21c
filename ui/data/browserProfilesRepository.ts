import { flag } from './rowFlag'
import { database, pickAdapter, previewRecords } from './repository'
import type { SqlValue } from './sqlDatabase'

/** A browser program that sites can be opened with. */
export interface BrowserProfile {
  id: string
  name: string
  executablePath: string
  isDefault: boolean
  detected: boolean
  updatedAt: number
}

export const PREVIEW_BROWSERS_KEY = 'quillharbor.preview.browsers.v1'

/** The statements the repository sends, exactly as sent. */
export const BROWSERS_SQL = {
  list: 'SELECT * FROM browser_profiles ORDER BY is_default DESC, name ASC',
  insert:
    'INSERT INTO browser_profiles (id, name, executable_path, is_default, detected, updated_at) ' +
    'VALUES ($1, $2, $3, $4, 0, $5)',
  clearDefault: 'UPDATE browser_profiles SET is_default = 0',
  setDefault: 'UPDATE browser_profiles SET is_default = 1, updated_at = $1 WHERE id = $2',
  remove: 'DELETE FROM browser_profiles WHERE id = $1',
} as const

type Row = Record<string, SqlValue>

function rowToProfile(row: Row): BrowserProfile {
  return {
    id: row.id as string,
    name: row.name as string,
    executablePath: row.executable_path as string,
    isDefault: flag(row.is_default),
    detected: flag(row.detected),
    updatedAt: row.updated_at as number,
  }
}

export interface BrowserProfileInput {
  name: string
  executablePath: string
}

function buildProfile(input: BrowserProfileInput, isDefault: boolean, now: number): BrowserProfile {
  return {
    id: crypto.randomUUID(),
    name: input.name.trim(),
    executablePath: input.executablePath.trim(),
    isDefault,
    detected: false,
    updatedAt: now,
  }
}

const desktop = {
  async list(): Promise<BrowserProfile[]> {
    return (await (await database()).select<Row>(BROWSERS_SQL.list)).map(rowToProfile)
  },

  async create(input: BrowserProfileInput): Promise<BrowserProfile> {
    const existing = await desktop.list()
    const profile = buildProfile(input, existing.length === 0, Date.now())
    await (await database()).execute(BROWSERS_SQL.insert, [
      profile.id,
      profile.name,
      profile.executablePath,
      profile.isDefault ? 1 : 0,
      profile.updatedAt,
    ])
    return profile
  },

  async setDefault(id: string): Promise<void> {
    const now = Date.now()
    const handle = await database()
    await handle.execute(BROWSERS_SQL.clearDefault)
    await handle.execute(BROWSERS_SQL.setDefault, [now, id])
  },

  async remove(id: string): Promise<void> {
    await (await database()).execute(BROWSERS_SQL.remove, [id])
  },
}

const stored = previewRecords<BrowserProfile>(PREVIEW_BROWSERS_KEY)

const preview = {
  async list(): Promise<BrowserProfile[]> {
    return stored.read()
  },

  async create(input: BrowserProfileInput): Promise<BrowserProfile> {
    const existing = stored.read()
    const profile = buildProfile(input, existing.length === 0, Date.now())
    stored.write([...existing, profile])
    return profile
  },

  async setDefault(id: string): Promise<void> {
    const now = Date.now()
    stored.write(
      stored.read().map((each) =>
        each.id === id ? { ...each, isDefault: true, updatedAt: now } : { ...each, isDefault: false },
      ),
    )
  },

  async remove(id: string): Promise<void> {
    stored.write(stored.read().filter((each) => each.id !== id))
  },
}

function store() {
  return pickAdapter(desktop, preview)
}

/** The page's one service for the table `browser_profiles`. */
export const browserProfilesRepository = {
  /** The default profile first, then by name. */
  list(): Promise<BrowserProfile[]> {
    return store().list()
  },

  /** The first profile made while none exists becomes the default. */
  create(input: BrowserProfileInput): Promise<BrowserProfile> {
    return store().create(input)
  },

  setDefault(id: string): Promise<void> {
    return store().setDefault(id)
  },

  /** No other profile is promoted here; targets that used it are left with the default rule. */
  remove(id: string): Promise<void> {
    return store().remove(id)
  },
}
