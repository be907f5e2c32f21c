import { database, pickAdapter, previewRecords } from './repository'
import type { SqlValue } from './sqlDatabase'

/** A launcher category; `parentId` null is the first level. */
export interface LauncherCategory {
  id: string
  name: string
  parentId: string | null
  sortOrder: number
  createdAt: number
  updatedAt: number
}

export const PREVIEW_CATEGORIES_KEY = 'quillharbor.preview.launcher-categories.v1'

/** The statements the repository sends, exactly as sent. */
export const CATEGORIES_SQL = {
  list:
    'SELECT id, name, parent_id, sort_order, created_at, updated_at FROM launcher_categories ' +
    'ORDER BY sort_order ASC, created_at ASC',
  insert:
    'INSERT INTO launcher_categories (id, name, parent_id, sort_order, created_at, updated_at) ' +
    'VALUES ($1, $2, $3, $4, $5, $6)',
  rename: 'UPDATE launcher_categories SET name = $1, updated_at = $2 WHERE id = $3',
  moveToFirstLevel: 'UPDATE launcher_categories SET parent_id = NULL, updated_at = $1 WHERE id = $2',
  remove: 'DELETE FROM launcher_categories WHERE id = $1',
} as const

type Row = Record<string, SqlValue>

function rowToCategory(row: Row): LauncherCategory {
  return {
    id: row.id as string,
    name: row.name as string,
    parentId: (row.parent_id ?? null) as string | null,
    sortOrder: row.sort_order as number,
    createdAt: row.created_at as number,
    updatedAt: row.updated_at as number,
  }
}

function buildCategory(name: string, parentId: string | null, now: number): LauncherCategory {
  return { id: crypto.randomUUID(), name: name.trim(), parentId, sortOrder: now, createdAt: now, updatedAt: now }
}

function byListOrder(a: LauncherCategory, b: LauncherCategory): number {
  return a.sortOrder - b.sortOrder || a.createdAt - b.createdAt
}

const desktop = {
  async list(): Promise<LauncherCategory[]> {
    return (await (await database()).select<Row>(CATEGORIES_SQL.list)).map(rowToCategory)
  },

  async create(name: string, parentId: string | null): Promise<LauncherCategory> {
    const category = buildCategory(name, parentId, Date.now())
    await (await database()).execute(CATEGORIES_SQL.insert, [
      category.id,
      category.name,
      category.parentId,
      category.sortOrder,
      category.createdAt,
      category.updatedAt,
    ])
    return category
  },

  async rename(id: string, name: string): Promise<void> {
    await (await database()).execute(CATEGORIES_SQL.rename, [name.trim(), Date.now(), id])
  },

  async moveToFirstLevel(id: string): Promise<void> {
    await (await database()).execute(CATEGORIES_SQL.moveToFirstLevel, [Date.now(), id])
  },

  async remove(id: string): Promise<void> {
    await (await database()).execute(CATEGORIES_SQL.remove, [id])
  },
}

const stored = previewRecords<LauncherCategory>(PREVIEW_CATEGORIES_KEY)

const preview = {
  async list(): Promise<LauncherCategory[]> {
    return [...stored.read()].sort(byListOrder)
  },

  async create(name: string, parentId: string | null): Promise<LauncherCategory> {
    const categories = stored.read()
    const category = buildCategory(name, parentId, Date.now())
    stored.write([...categories, category])
    return category
  },

  async rename(id: string, name: string): Promise<void> {
    const now = Date.now()
    stored.write(stored.read().map((each) => (each.id === id ? { ...each, name: name.trim(), updatedAt: now } : each)))
  },

  async moveToFirstLevel(id: string): Promise<void> {
    const now = Date.now()
    stored.write(stored.read().map((each) => (each.id === id ? { ...each, parentId: null, updatedAt: now } : each)))
  },

  async remove(id: string): Promise<void> {
    stored.write(stored.read().filter((each) => each.id !== id && each.parentId !== id))
  },
}

function store() {
  return pickAdapter(desktop, preview)
}

/** The page's one service for the table `launcher_categories`. */
export const launcherCategoriesRepository = {
  /** In creation order. */
  list(): Promise<LauncherCategory[]> {
    return store().list()
  },

  create(name: string, parentId: string | null = null): Promise<LauncherCategory> {
    return store().create(name, parentId)
  },

  rename(id: string, name: string): Promise<void> {
    return store().rename(id, name)
  },

  /** Makes a second-level category a first-level one, so that removing its parent keeps it. */
  moveToFirstLevel(id: string): Promise<void> {
    return store().moveToFirstLevel(id)
  },

  /** Its second-level categories go with it; its targets are left without category. */
  remove(id: string): Promise<void> {
    return store().remove(id)
  },
}
