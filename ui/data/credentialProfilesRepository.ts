import { flag } from './rowFlag'
import { database, pickAdapter, previewRecords } from './repository'
import type { SqlValue } from './sqlDatabase'

/** A named account of a launch target; its secret lives in the vault under `credential:{id}`. */
export interface CredentialProfile {
  id: string
  targetId: string
  label: string
  credentialRef: string
  isDefault: boolean
  createdAt: number
  updatedAt: number
}

export const PREVIEW_CREDENTIAL_PROFILES_KEY = 'quillharbor.preview.credential-profiles.v1'

/** The statements the repository sends, exactly as sent. */
export const CREDENTIAL_PROFILES_SQL = {
  list: 'SELECT * FROM credential_profiles WHERE target_id = $1 ORDER BY is_default DESC, created_at ASC',
  listAll: 'SELECT * FROM credential_profiles ORDER BY target_id, is_default DESC, created_at ASC',
  insert:
    'INSERT INTO credential_profiles (id, target_id, label, credential_ref, is_default, created_at, updated_at) ' +
    'VALUES ($1, $2, $3, $4, $5, $6, $7)',
  updateLabel: 'UPDATE credential_profiles SET label = $1, updated_at = $2 WHERE id = $3',
  clearDefault: 'UPDATE credential_profiles SET is_default = 0 WHERE target_id = $1',
  setDefault: 'UPDATE credential_profiles SET is_default = 1 WHERE id = $1',
  remove: 'DELETE FROM credential_profiles WHERE id = $1',
} as const

type Row = Record<string, SqlValue>

function rowToProfile(row: Row): CredentialProfile {
  return {
    id: row.id as string,
    targetId: row.target_id as string,
    label: row.label as string,
    credentialRef: row.credential_ref as string,
    isDefault: flag(row.is_default),
    createdAt: row.created_at as number,
    updatedAt: row.updated_at as number,
  }
}

/** Profiles in their list order, grouped by target; a target without any has no entry. */
function byTarget(profiles: CredentialProfile[]): Map<string, CredentialProfile[]> {
  const groups = new Map<string, CredentialProfile[]>()
  for (const profile of profiles) {
    const group = groups.get(profile.targetId)
    if (group) group.push(profile)
    else groups.set(profile.targetId, [profile])
  }
  return groups
}

function buildProfile(targetId: string, label: string, isDefault: boolean, now: number): CredentialProfile {
  const id = crypto.randomUUID()
  return {
    id,
    targetId,
    label: label.trim(),
    credentialRef: `credential:${id}`,
    isDefault,
    createdAt: now,
    updatedAt: now,
  }
}

const desktop = {
  async list(targetId: string): Promise<CredentialProfile[]> {
    return (await (await database()).select<Row>(CREDENTIAL_PROFILES_SQL.list, [targetId])).map(rowToProfile)
  },

  async listAll(): Promise<Map<string, CredentialProfile[]>> {
    return byTarget((await (await database()).select<Row>(CREDENTIAL_PROFILES_SQL.listAll)).map(rowToProfile))
  },

  async create(targetId: string, label: string): Promise<CredentialProfile> {
    const existing = await desktop.list(targetId)
    const profile = buildProfile(targetId, label, existing.length === 0, Date.now())
    await (await database()).execute(CREDENTIAL_PROFILES_SQL.insert, [
      profile.id,
      profile.targetId,
      profile.label,
      profile.credentialRef,
      profile.isDefault ? 1 : 0,
      profile.createdAt,
      profile.updatedAt,
    ])
    return profile
  },

  async updateLabel(id: string, label: string): Promise<void> {
    await (await database()).execute(CREDENTIAL_PROFILES_SQL.updateLabel, [label.trim(), Date.now(), id])
  },

  async setDefault(targetId: string, id: string): Promise<void> {
    const handle = await database()
    await handle.execute(CREDENTIAL_PROFILES_SQL.clearDefault, [targetId])
    await handle.execute(CREDENTIAL_PROFILES_SQL.setDefault, [id])
  },

  async remove(id: string): Promise<void> {
    await (await database()).execute(CREDENTIAL_PROFILES_SQL.remove, [id])
  },
}

const stored = previewRecords<CredentialProfile>(PREVIEW_CREDENTIAL_PROFILES_KEY)

const preview = {
  async list(targetId: string): Promise<CredentialProfile[]> {
    return stored.read().filter((each) => each.targetId === targetId)
  },

  async listAll(): Promise<Map<string, CredentialProfile[]>> {
    return byTarget(stored.read())
  },

  async create(targetId: string, label: string): Promise<CredentialProfile> {
    const all = stored.read()
    const isFirst = !all.some((each) => each.targetId === targetId)
    const profile = buildProfile(targetId, label, isFirst, Date.now())
    stored.write([...all, profile])
    return profile
  },

  async updateLabel(id: string, label: string): Promise<void> {
    const now = Date.now()
    stored.write(stored.read().map((each) => (each.id === id ? { ...each, label: label.trim(), updatedAt: now } : each)))
  },

  async setDefault(targetId: string, id: string): Promise<void> {
    stored.write(
      stored.read().map((each) => (each.targetId === targetId ? { ...each, isDefault: each.id === id } : each)),
    )
  },

  async remove(id: string): Promise<void> {
    stored.write(stored.read().filter((each) => each.id !== id))
  },
}

function store() {
  return pickAdapter(desktop, preview)
}

/** The page's one service for the table `credential_profiles`. */
export const credentialProfilesRepository = {
  /** One target's accounts: the default first, then the oldest. */
  list(targetId: string): Promise<CredentialProfile[]> {
    return store().list(targetId)
  },

  /** Every target's accounts in one read, in the order of `list`; a target without any is not in it. */
  listAll(): Promise<Map<string, CredentialProfile[]>> {
    return store().listAll()
  },

  /** The target's first account becomes its default. */
  create(targetId: string, label: string): Promise<CredentialProfile> {
    return store().create(targetId, label)
  },

  updateLabel(id: string, label: string): Promise<void> {
    return store().updateLabel(id, label)
  },

  /** Moves the default mark within the target; no `updatedAt` changes. */
  setDefault(targetId: string, id: string): Promise<void> {
    return store().setDefault(targetId, id)
  },

  /** No other account becomes the default; the caller removes the vault record. */
  remove(id: string): Promise<void> {
    return store().remove(id)
  },
}
