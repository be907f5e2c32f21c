import { faviconUrlFor } from './faviconUrl'
import { flag } from './rowFlag'
import { database, pickAdapter, previewRecords } from './repository'
import type { SqlValue } from './sqlDatabase'

export type TargetType = 'app' | 'site'

/** A program on the disk or a web site of the launcher. */
export interface LaunchTarget {
  id: string
  targetType: TargetType
  name: string
  /** The program's full path, or the site's address. */
  target: string
  favorite: boolean
  /** An older single-account reference; always written NULL. */
  credentialRef: string | null
  credentialCount: number
  /** Null: the default rule of the launcher page. */
  browserProfileId: string | null
  categoryId: string | null
  faviconUrl: string | null
  createdAt: number
  updatedAt: number
}

export interface LaunchTargetInput {
  targetType: TargetType
  name: string
  target: string
  browserProfileId?: string | null
  categoryId?: string | null
}

export interface LaunchTargetChanges {
  browserProfileId?: string | null
  categoryId?: string | null
}

export const PREVIEW_TARGETS_KEY = 'quillharbor.preview.launcher.v1'

/** The statements the repository sends, exactly as sent. */
export const TARGETS_SQL = {
  list:
    'SELECT l.id, l.target_type, l.name, l.target, l.favorite, l.credential_ref, l.browser_profile_id, ' +
    'l.category_id, l.favicon_url, l.created_at, l.updated_at, ' +
    '(SELECT COUNT(*) FROM credential_profiles c WHERE c.target_id = l.id) AS credential_count ' +
    'FROM launch_targets l ORDER BY l.favorite DESC, l.sort_order ASC, l.created_at DESC',
  insert:
    'INSERT INTO launch_targets (id, target_type, name, target, browser_profile_id, credential_ref, ' +
    'icon_cache_path, favorite, sort_order, created_at, updated_at, category_id, favicon_url) ' +
    'VALUES ($1, $2, $3, $4, $5, NULL, NULL, 0, 0, $6, $7, $8, $9)',
  setBrowserProfile: 'UPDATE launch_targets SET browser_profile_id = $1, updated_at = $2 WHERE id = $3',
  setCategory: 'UPDATE launch_targets SET category_id = $1, updated_at = $2 WHERE id = $3',
  setFavorite: 'UPDATE launch_targets SET favorite = $1, updated_at = $2 WHERE id = $3',
  remove: 'DELETE FROM launch_targets WHERE id = $1',
} as const

type Row = Record<string, SqlValue>

function rowToTarget(row: Row): LaunchTarget {
  return {
    id: row.id as string,
    targetType: row.target_type as TargetType,
    name: row.name as string,
    target: row.target as string,
    favorite: flag(row.favorite),
    credentialRef: (row.credential_ref ?? null) as string | null,
    credentialCount: Number(row.credential_count ?? 0),
    browserProfileId: (row.browser_profile_id ?? null) as string | null,
    categoryId: (row.category_id ?? null) as string | null,
    faviconUrl: (row.favicon_url ?? null) as string | null,
    createdAt: row.created_at as number,
    updatedAt: row.updated_at as number,
  }
}

function buildTarget(input: LaunchTargetInput, now: number): LaunchTarget {
  const target = input.target.trim()
  return {
    id: crypto.randomUUID(),
    targetType: input.targetType,
    name: input.name.trim(),
    target,
    favorite: false,
    credentialRef: null,
    credentialCount: 0,
    browserProfileId: input.browserProfileId ?? null,
    categoryId: input.categoryId ?? null,
    faviconUrl: input.targetType === 'site' ? faviconUrlFor(target) : null,
    createdAt: now,
    updatedAt: now,
  }
}

/** Fills in what older preview records lack. */
function completed(stored: Partial<LaunchTarget> & Pick<LaunchTarget, 'id' | 'targetType' | 'target'>): LaunchTarget {
  return {
    ...(stored as LaunchTarget),
    favorite: flag(stored.favorite),
    credentialRef: stored.credentialRef ?? null,
    browserProfileId: stored.browserProfileId ?? null,
    categoryId: stored.categoryId ?? null,
    credentialCount: stored.credentialCount ?? 0,
    faviconUrl:
      stored.faviconUrl === undefined ? (stored.targetType === 'site' ? faviconUrlFor(stored.target) : null) : stored.faviconUrl,
  }
}

const desktop = {
  async list(): Promise<LaunchTarget[]> {
    return (await (await database()).select<Row>(TARGETS_SQL.list)).map(rowToTarget)
  },

  async create(input: LaunchTargetInput): Promise<LaunchTarget> {
    const target = buildTarget(input, Date.now())
    await (await database()).execute(TARGETS_SQL.insert, [
      target.id,
      target.targetType,
      target.name,
      target.target,
      target.browserProfileId,
      target.createdAt,
      target.updatedAt,
      target.categoryId,
      target.faviconUrl,
    ])
    return target
  },

  async update(id: string, changes: LaunchTargetChanges): Promise<void> {
    const now = Date.now()
    if ('browserProfileId' in changes) {
      await (await database()).execute(TARGETS_SQL.setBrowserProfile, [changes.browserProfileId ?? null, now, id])
    }
    if ('categoryId' in changes) {
      await (await database()).execute(TARGETS_SQL.setCategory, [changes.categoryId ?? null, now, id])
    }
  },

  async setFavorite(id: string, favorite: boolean): Promise<void> {
    await (await database()).execute(TARGETS_SQL.setFavorite, [favorite ? 1 : 0, Date.now(), id])
  },

  async remove(id: string): Promise<void> {
    await (await database()).execute(TARGETS_SQL.remove, [id])
  },
}

const stored = previewRecords<LaunchTarget>(PREVIEW_TARGETS_KEY)

function changeStored(id: string, patch: (target: LaunchTarget) => LaunchTarget): void {
  stored.write(stored.read().map((each) => (each.id === id ? patch(each) : each)))
}

const preview = {
  async list(): Promise<LaunchTarget[]> {
    return stored.read().map(completed)
  },

  async create(input: LaunchTargetInput): Promise<LaunchTarget> {
    const existing = stored.read()
    const target = buildTarget(input, Date.now())
    stored.write([target, ...existing])
    return target
  },

  async update(id: string, changes: LaunchTargetChanges): Promise<void> {
    const now = Date.now()
    const picked: LaunchTargetChanges = {}
    if ('browserProfileId' in changes) picked.browserProfileId = changes.browserProfileId ?? null
    if ('categoryId' in changes) picked.categoryId = changes.categoryId ?? null
    changeStored(id, (target) => ({ ...target, ...picked, updatedAt: now }))
  },

  async setFavorite(id: string, favorite: boolean): Promise<void> {
    const now = Date.now()
    changeStored(id, (target) => ({ ...target, favorite, updatedAt: now }))
  },

  async remove(id: string): Promise<void> {
    stored.write(stored.read().filter((each) => each.id !== id))
  },
}

function store() {
  return pickAdapter(desktop, preview)
}

/** The page's one service for the table `launch_targets`. */
export const launchTargetsRepository = {
  /** Favourites first, then the newest; `credentialCount` counted per target. */
  list(): Promise<LaunchTarget[]> {
    return store().list()
  },

  create(input: LaunchTargetInput): Promise<LaunchTarget> {
    return store().create(input)
  },

  /** A key counts when present, also with null; an empty change sends nothing. */
  update(id: string, changes: LaunchTargetChanges): Promise<void> {
    return store().update(id, changes)
  },

  setBrowserProfile(id: string, browserProfileId: string | null): Promise<void> {
    return store().update(id, { browserProfileId })
  },

  setCategory(id: string, categoryId: string | null): Promise<void> {
    return store().update(id, { categoryId })
  },

  /** Stores the negation of the caller's record and answers it. */
  async toggleFavorite(target: LaunchTarget): Promise<boolean> {
    const favorite = !target.favorite
    await store().setFavorite(target.id, favorite)
    return favorite
  },

  /** Its credential profiles go with it; the caller removes their vault records first. */
  remove(id: string): Promise<void> {
    return store().remove(id)
  },
}
