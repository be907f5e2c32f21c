import { openDatabase } from '../data/database'
import type { SqlDatabase } from '../data/sqlDatabase'
import { isDesktopShell } from '../platform/core'

// The launcher records that the sample workspace makes and takes away again:
// first-level categories and site entries. The launcher's own repositories
// serve the same tables; this is the part of them the sample needs.

export interface SampleCategory {
  id: string
  name: string
  parentId: string | null
  sortOrder: number
  createdAt: number
  updatedAt: number
}

export interface SampleTarget {
  id: string
  targetType: 'app' | 'site'
  name: string
  target: string
  categoryId: string | null
  faviconUrl: string | null
  /** Accounts the user keeps for the entry. */
  credentialCount: number
  createdAt: number
  updatedAt: number
}

export const PREVIEW_TARGETS_KEY = 'quillharbor.preview.launcher.v1'
export const PREVIEW_CATEGORIES_KEY = 'quillharbor.preview.launcher-categories.v1'

const SQL = {
  listCategories:
    'SELECT id, name, parent_id AS parentId, sort_order AS sortOrder, created_at AS createdAt, updated_at AS updatedAt ' +
    'FROM launcher_categories ORDER BY sort_order ASC, created_at ASC',
  insertCategory:
    'INSERT INTO launcher_categories (id, name, parent_id, sort_order, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6)',
  moveCategoryToTop: 'UPDATE launcher_categories SET parent_id = NULL, updated_at = $1 WHERE id = $2',
  removeCategory: 'DELETE FROM launcher_categories WHERE id = $1',
  listTargets:
    'SELECT l.id, l.target_type AS targetType, l.name, l.target, l.category_id AS categoryId, l.favicon_url AS faviconUrl, ' +
    '(SELECT COUNT(*) FROM credential_profiles c WHERE c.target_id = l.id) AS credentialCount, ' +
    'l.created_at AS createdAt, l.updated_at AS updatedAt FROM launch_targets l ' +
    'ORDER BY l.favorite DESC, l.sort_order ASC, l.created_at DESC',
  insertTarget:
    'INSERT INTO launch_targets (id, target_type, name, target, browser_profile_id, credential_ref, icon_cache_path, ' +
    'favorite, sort_order, created_at, updated_at, category_id, favicon_url) ' +
    'VALUES ($1, $2, $3, $4, NULL, NULL, NULL, 0, 0, $5, $6, $7, $8)',
  removeTarget: 'DELETE FROM launch_targets WHERE id = $1',
} as const

/** The site's icon address: its origin and "/favicon.ico"; null for an address that does not parse. */
export function faviconUrlFor(address: string): string | null {
  try {
    return `${new URL(address).origin}/favicon.ico`
  } catch {
    return null
  }
}

let database: Promise<SqlDatabase> | null = null

function db(): Promise<SqlDatabase> {
  if (database === null) {
    const opening = openDatabase()
    database = opening
    opening.catch(() => {
      if (database === opening) {
        database = null
      }
    })
  }
  return database
}

function readPreview<T>(key: string): T[] {
  const stored = localStorage.getItem(key)
  return stored === null ? [] : (JSON.parse(stored) as T[])
}

function writePreview<T>(key: string, records: T[]): void {
  localStorage.setItem(key, JSON.stringify(records))
}

export const sampleCategories = {
  async list(): Promise<SampleCategory[]> {
    if (isDesktopShell()) {
      return (await db()).select<SampleCategory>(SQL.listCategories)
    }
    return readPreview<SampleCategory>(PREVIEW_CATEGORIES_KEY).sort(
      (a, b) => a.sortOrder - b.sortOrder || a.createdAt - b.createdAt,
    )
  },

  async create(name: string, parentId: string | null = null): Promise<SampleCategory> {
    const now = Date.now()
    const category: SampleCategory = {
      id: crypto.randomUUID(),
      name: name.trim(),
      parentId,
      sortOrder: now,
      createdAt: now,
      updatedAt: now,
    }
    if (isDesktopShell()) {
      await (await db()).execute(SQL.insertCategory, [category.id, category.name, parentId, now, now, now])
    } else {
      writePreview(PREVIEW_CATEGORIES_KEY, [...readPreview<SampleCategory>(PREVIEW_CATEGORIES_KEY), category])
    }
    return category
  },

  /** Makes a second-level category a first-level one, so removing its parent keeps it. */
  async moveToTopLevel(id: string): Promise<void> {
    const now = Date.now()
    if (isDesktopShell()) {
      await (await db()).execute(SQL.moveCategoryToTop, [now, id])
      return
    }
    writePreview(
      PREVIEW_CATEGORIES_KEY,
      readPreview<SampleCategory>(PREVIEW_CATEGORIES_KEY).map((category) =>
        category.id === id ? { ...category, parentId: null, updatedAt: now } : category,
      ),
    )
  },

  /** Second-level categories under it go with it, as the schema's cascade does. */
  async remove(id: string): Promise<void> {
    if (isDesktopShell()) {
      await (await db()).execute(SQL.removeCategory, [id])
      return
    }
    writePreview(
      PREVIEW_CATEGORIES_KEY,
      readPreview<SampleCategory>(PREVIEW_CATEGORIES_KEY).filter(
        (category) => category.id !== id && category.parentId !== id,
      ),
    )
  },
}

export const sampleTargets = {
  async list(): Promise<SampleTarget[]> {
    if (isDesktopShell()) {
      return (await db()).select<SampleTarget>(SQL.listTargets)
    }
    return readPreview<SampleTarget>(PREVIEW_TARGETS_KEY).map((target) => ({
      ...target,
      categoryId: target.categoryId ?? null,
      credentialCount: target.credentialCount ?? 0,
    }))
  },

  async create(input: { targetType: 'site'; name: string; target: string; categoryId: string | null }): Promise<SampleTarget> {
    const now = Date.now()
    const target = input.target.trim()
    const record: SampleTarget = {
      id: crypto.randomUUID(),
      targetType: input.targetType,
      name: input.name.trim(),
      target,
      categoryId: input.categoryId,
      faviconUrl: faviconUrlFor(target),
      credentialCount: 0,
      createdAt: now,
      updatedAt: now,
    }
    if (isDesktopShell()) {
      await (await db()).execute(SQL.insertTarget, [
        record.id,
        record.targetType,
        record.name,
        record.target,
        now,
        now,
        record.categoryId,
        record.faviconUrl,
      ])
    } else {
      const stored = { ...record, favorite: false, credentialRef: null, browserProfileId: null }
      writePreview(PREVIEW_TARGETS_KEY, [stored, ...readPreview<SampleTarget>(PREVIEW_TARGETS_KEY)])
    }
    return record
  },

  async remove(id: string): Promise<void> {
    if (isDesktopShell()) {
      await (await db()).execute(SQL.removeTarget, [id])
      return
    }
    writePreview(
      PREVIEW_TARGETS_KEY,
      readPreview<SampleTarget>(PREVIEW_TARGETS_KEY).filter((target) => target.id !== id),
    )
  },
}
