import { openDatabase } from '../data/database'
import { SqlDatabase, type SqlValue } from '../data/sqlDatabase'
import { readBackupFile, writeBackupFile, writeRestorePoint } from '../platform/backupFiles'
import { isDesktopShell } from '../platform/core'
import { open, save, type DialogFilter } from '../platform/dialog'
import {
  BACKUP_PRODUCT,
  compactJson,
  encryptBackup,
  parseBackupFile,
  wrapWithChecksum,
  type BackupPayload,
  type BackupRow,
  type BackupTables,
} from './backupFormat'
import {
  BACKUP_TABLES,
  backupTable,
  CREDENTIAL_PROFILE_COLUMNS,
  DELETE_ORDER,
  LAUNCH_TARGET_COLUMNS_V1,
} from './backupTables'

export const BACKUP_PREVIEW_TEXT = '请在桌面应用中使用备份功能'
export const RESTORE_PREVIEW_TEXT = '请在桌面应用中使用恢复功能'

export const BACKUP_FILTER: DialogFilter = { name: '栖羽台备份', extensions: ['qhbbackup'] }

export interface RestoreResult {
  /** The backup file restored. */
  path: string
  /** When the backup's data were collected. */
  createdAt: number
  /** The restore point written just before, holding the data the restore replaced. */
  restorePointPath: string
}

/** "栖羽台-{YYYY-MM-DD}.qhbbackup" with today's date in UTC. */
export function defaultBackupName(now: Date): string {
  return `栖羽台-${now.toISOString().slice(0, 10)}.qhbbackup`
}

export function missingTableText(label: string): string {
  return `备份文件缺少“${label}”数据，当前数据未改变`
}

/** The version-2 payload of the six business tables, read at this moment. */
export async function collectBackupPayload(db: SqlDatabase): Promise<BackupPayload> {
  const read = await Promise.all(
    BACKUP_TABLES.map((table) =>
      db.select<BackupRow>(`SELECT ${table.columns.join(', ')} FROM ${table.table} ORDER BY ${table.orderBy}`),
    ),
  )
  const tables = Object.fromEntries(BACKUP_TABLES.map((table, index) => [table.key, read[index]])) as unknown
  return {
    version: 2,
    product: BACKUP_PRODUCT,
    createdAt: Date.now(),
    includesCredentials: false,
    tables: tables as BackupTables,
  }
}

// Rows go in slices of a few hundred values: SQLite looks every named
// placeholder up among those before it while preparing, so the cost of one
// statement grows with the square of its placeholders; the benchmark's
// restore was fastest near 400 (10,000 items in some 380 calls).
const VALUES_PER_STATEMENT = 400
const ROWS_PER_STATEMENT = 500

/**
 * Inserts `rows` into `table` in row order, each row's values taken by column
 * name in the order of `columns`; an absent or null value is sent as NULL, and
 * `nullColumns` are written as NULL whatever the row holds. Several rows go in
 * one statement: inside the restore's transaction the outcome is the same as
 * one statement per row, and a failing row fails its statement and the restore.
 */
export async function insertRows(
  db: SqlDatabase,
  table: string,
  columns: readonly string[],
  rows: readonly Record<string, unknown>[],
  nullColumns: readonly string[] = [],
): Promise<void> {
  const perStatement = Math.max(1, Math.min(ROWS_PER_STATEMENT, Math.floor(VALUES_PER_STATEMENT / columns.length)))
  const head = `INSERT INTO ${table} (${[...columns, ...nullColumns].join(', ')}) VALUES `
  const nulls = nullColumns.map(() => ', NULL').join('')
  for (let start = 0; start < rows.length; start += perStatement) {
    const slice = rows.slice(start, start + perStatement)
    const values: SqlValue[] = []
    const tuples = slice.map((row) => {
      const marks = columns.map((column) => {
        values.push((row[column] ?? null) as SqlValue)
        return `$${values.length}`
      })
      return `(${marks.join(', ')}${nulls})`
    })
    await db.execute(head + tuples.join(', '), values)
  }
}

interface CredentialProfileRow extends Record<string, unknown> {
  target_id: string
}

/**
 * Replaces the business tables with the payload's rows in one transaction.
 * Either every table holds the backup's rows or none has changed: any failure
 * after BEGIN IMMEDIATE, a failed statement or a thrown error alike, sends
 * ROLLBACK. Foreign keys are checked at COMMIT, so rows stored in the export's
 * order (a child category before its parent) restore as well as any other.
 */
export async function restoreBackupPayload(db: SqlDatabase, payload: BackupPayload): Promise<void> {
  const tables = payload.tables
  for (const key of ['items', 'reminders', 'pomodoroSessions', 'browserProfiles', 'launchTargets'] as const) {
    if (!Array.isArray(tables[key])) {
      throw new Error(missingTableText(backupTable(key).label))
    }
  }

  // Accounts of launch targets that come back keep reaching their secrets in the vault.
  const profiles = await db.select<CredentialProfileRow>(
    `SELECT ${CREDENTIAL_PROFILE_COLUMNS.join(', ')} FROM credential_profiles`,
  )
  const targetIds = new Set(tables.launchTargets.map((target) => target.id))
  const keptProfiles = profiles.filter((profile) => targetIds.has(profile.target_id))

  await db.execute('BEGIN IMMEDIATE')
  try {
    await db.execute('PRAGMA defer_foreign_keys = ON')
    for (const table of DELETE_ORDER) {
      await db.execute(`DELETE FROM ${table}`)
    }
    const columns = (key: keyof BackupTables) => backupTable(key).columns
    await insertRows(db, 'items', columns('items'), tables.items)
    await insertRows(db, 'browser_profiles', columns('browserProfiles'), tables.browserProfiles)
    await insertRows(db, 'launcher_categories', columns('launcherCategories'), tables.launcherCategories ?? [])
    const targetColumns = payload.version === 1 ? LAUNCH_TARGET_COLUMNS_V1 : columns('launchTargets')
    await insertRows(db, 'launch_targets', targetColumns, tables.launchTargets, ['credential_ref'])
    await insertRows(db, 'credential_profiles', CREDENTIAL_PROFILE_COLUMNS, keptProfiles)
    await insertRows(db, 'reminders', columns('reminders'), tables.reminders)
    await insertRows(db, 'pomodoro_sessions', columns('pomodoroSessions'), tables.pomodoroSessions)
    await db.execute('COMMIT')
  } catch (failure) {
    try {
      await db.execute('ROLLBACK')
    } catch {
      // Nothing more can be undone; the failure that matters is the first one.
    }
    throw failure
  }
}

async function sealedText(payload: BackupPayload): Promise<string> {
  return compactJson(await encryptBackup(await wrapWithChecksum(payload)))
}

/** The path the backup was saved to, or null when the user cancelled. */
export async function exportBusinessData(): Promise<string | null> {
  if (!isDesktopShell()) {
    throw new Error(BACKUP_PREVIEW_TEXT)
  }
  const { path: url } = await openDatabase()
  // The data are taken now, before the user picks the file, in one state.
  const payload = await SqlDatabase.hold(url, collectBackupPayload)
  const content = await sealedText(payload)
  const path = await save({ defaultPath: defaultBackupName(new Date()), filters: [BACKUP_FILTER] })
  if (path === null) {
    return null
  }
  await writeBackupFile(path, content)
  return path
}

/**
 * Restores a backup the user picks, or answers null when the user cancelled.
 * The file is validated whole before anything is written; then a restore
 * point of the current data is saved and the tables are replaced, while the
 * page's other statements wait.
 */
export async function importBusinessData(): Promise<RestoreResult | null> {
  if (!isDesktopShell()) {
    throw new Error(RESTORE_PREVIEW_TEXT)
  }
  const chosen = await open({ directory: false, multiple: false, filters: [BACKUP_FILTER] })
  if (typeof chosen !== 'string') {
    return null
  }
  const { payload } = await parseBackupFile(await readBackupFile(chosen))

  const { path: url } = await openDatabase()
  return SqlDatabase.hold(url, async (db) => {
    const restorePointPath = await writeRestorePoint(await sealedText(await collectBackupPayload(db)))
    await restoreBackupPayload(db, payload)
    return { path: chosen, createdAt: payload.createdAt, restorePointPath }
  })
}

export const backupService = { exportBusinessData, importBusinessData }
