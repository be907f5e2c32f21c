import { openDatabase } from '../data/database'
import { SqlDatabase, type SqlValue } from '../data/sqlDatabase'
import { readBackupFileEncoded, removeRestorePoint, writeBackupFile, writeRestorePoint } from '../platform/backupFiles'
import { answersAsBytes, isDesktopShell, type EncodedString } from '../platform/core'
import { MAX_ROWS_PER_CALL, MAX_VALUES_PER_CALL } from '../platform/sql'
import { open, save, type DialogFilter } from '../platform/dialog'
import {
  BACKUP_PRODUCT,
  type BackupPayload,
  type BackupRow,
  type BackupTables,
} from './backupFormat'
import {
  BACKUP_TABLES,
  backupTable,
  type BackupTable,
  CREDENTIAL_PROFILE_COLUMNS,
  DELETE_ORDER,
  LAUNCH_TARGET_COLUMNS_V1,
} from './backupTables'
import { BackupSealer } from './backupSealer'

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

// A table is read this many rows at a time: one answer of a whole table is megabytes of JSON,
// which the page takes in (parse and rows) in one long hold of its main thread.
const ROWS_PER_READ = 4_000

/**
 * The rows of `table` in its backup order, read piece by piece. The row id orders rows of the
 * same time, so the pieces of one state follow each other without a gap or an overlap.
 */
async function readTable(db: SqlDatabase, table: BackupTable): Promise<BackupRow[]> {
  const query = `SELECT ${table.columns.join(', ')} FROM ${table.table} ORDER BY ${table.orderBy}, rowid LIMIT $1 OFFSET $2`
  const rows: BackupRow[] = []
  for (let offset = 0; ; offset += ROWS_PER_READ) {
    const piece = await db.select<BackupRow>(query, [ROWS_PER_READ, offset])
    for (const row of piece) rows.push(row)
    if (piece.length < ROWS_PER_READ) return rows
  }
}

/** The version-2 payload of the business tables' rows `read` (in the order of BACKUP_TABLES), read at this moment. */
function payloadOf(read: readonly BackupRow[][]): BackupPayload {
  const tables = Object.fromEntries(BACKUP_TABLES.map((table, index) => [table.key, read[index]])) as unknown
  return {
    version: 2,
    product: BACKUP_PRODUCT,
    createdAt: Date.now(),
    includesCredentials: false,
    tables: tables as BackupTables,
  }
}

/** The version-2 payload of the six business tables, read at this moment. */
export async function collectBackupPayload(db: SqlDatabase): Promise<BackupPayload> {
  return payloadOf(await Promise.all(BACKUP_TABLES.map((table) => readTable(db, table))))
}

/**
 * The sealed file of the payload `collectBackupPayload` would read now, as `sealer.sealEncoded`
 * writes it. Where the bridge hands rows over unread, each table is read whole and its rows go
 * to the sealing worker as the core wrote them: the page's main thread neither takes in their
 * megabytes of JSON nor writes them out again. The sealing is answered once everything is read.
 */
async function sealBackupTables(db: SqlDatabase, sealer: BackupSealer): Promise<{ sealed: Promise<EncodedString> }> {
  // Its caller may fail before it waits for it (another read of the same hold); the sealing
  // then fails too when the sealer closes, which is no failure of its own to report.
  const started = (sealed: Promise<EncodedString>) => {
    sealed.catch(() => undefined)
    return { sealed }
  }
  if (!answersAsBytes()) {
    return started(sealer.sealEncoded(await collectBackupPayload(db)))
  }
  const sealing = sealer.collect()
  // Sent at once: the service answers one connection's statements in the order sent.
  const answers = BACKUP_TABLES.map((table) =>
    db.selectEncoded(`SELECT ${table.columns.join(', ')} FROM ${table.table} ORDER BY ${table.orderBy}, rowid`),
  )
  for (const answer of answers) answer.catch(() => undefined)
  for (const [index, table] of BACKUP_TABLES.entries()) sealing.add(table.key, await answers[index])
  return started(sealing.seal(payloadOf(BACKUP_TABLES.map(() => []))))
}

// Rows go to the service a few thousand at a time: one statement prepared once
// and run per row, with each call's message a few megabytes at most.
const VALUES_PER_CALL = 60_000

/**
 * Inserts `rows` into `table` in row order, each row's values taken by column
 * name in the order of `columns`; an absent or null value is sent as NULL, and
 * `nullColumns` are written as NULL whatever the row holds. The statement runs
 * once per row; a failing row fails its call and the restore.
 */
export async function insertRows(
  db: SqlDatabase,
  table: string,
  columns: readonly string[],
  rows: readonly Record<string, unknown>[],
  nullColumns: readonly string[] = [],
): Promise<void> {
  const marks = columns.map((_, index) => `$${index + 1}`)
  const query = `INSERT INTO ${table} (${[...columns, ...nullColumns].join(', ')}) VALUES (${[
    ...marks,
    ...nullColumns.map(() => 'NULL'),
  ].join(', ')})`
  const valuesPerCall = Math.min(VALUES_PER_CALL, MAX_VALUES_PER_CALL)
  const perCall = Math.max(1, Math.min(MAX_ROWS_PER_CALL, Math.floor(valuesPerCall / Math.max(1, columns.length))))
  for (let start = 0; start < rows.length; start += perCall) {
    const slice = rows.slice(start, start + perCall)
    await db.executeRows(
      query,
      slice.map((row) => columns.map((column) => (row[column] ?? null) as SqlValue)),
    )
  }
}

interface CredentialProfileRow extends Record<string, unknown> {
  target_id: string
}

const PROFILES_QUERY = `SELECT ${CREDENTIAL_PROFILE_COLUMNS.join(', ')} FROM credential_profiles`

/**
 * Replaces the business tables with the payload's rows in one transaction.
 * Either every table holds the backup's rows or none has changed: any failure
 * after BEGIN IMMEDIATE, a failed statement or a thrown error alike, sends
 * ROLLBACK. Foreign keys are checked at COMMIT, so rows stored in the export's
 * order (a child category before its parent) restore as well as any other.
 * `whenUnchanged` runs before a failure is passed on when the tables are known
 * to be as they were (not when the rollback failed too); its own failure is
 * ignored. `profiles` are the current credential profiles when they were read
 * already under the same hold; otherwise they are read here.
 */
export async function restoreBackupPayload(
  db: SqlDatabase,
  payload: BackupPayload,
  whenUnchanged: () => Promise<unknown> = async () => undefined,
  profiles?: readonly CredentialProfileRow[],
): Promise<void> {
  let unchanged = true
  try {
    await replaceTables(db, payload, profiles, () => {
      unchanged = false
    })
  } catch (failure) {
    if (unchanged) {
      await whenUnchanged().catch(() => undefined)
    }
    throw failure
  }
}

async function replaceTables(
  db: SqlDatabase,
  payload: BackupPayload,
  current: readonly CredentialProfileRow[] | undefined,
  rollbackFailed: () => void,
): Promise<void> {
  const tables = payload.tables
  for (const key of ['items', 'reminders', 'pomodoroSessions', 'browserProfiles', 'launchTargets'] as const) {
    if (!Array.isArray(tables[key])) {
      throw new Error(missingTableText(backupTable(key).label))
    }
  }

  // Accounts of launch targets that come back keep reaching their secrets in the vault.
  const profiles = current ?? (await db.select<CredentialProfileRow>(PROFILES_QUERY))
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
      rollbackFailed()
    }
    throw failure
  }
}

// User Timing marks around the work, apart from the time the file dialogs take to show and
// close: the backup benchmark reads them.
function mark(name: string): void {
  performance.mark?.(name)
}

/** The path the backup was saved to, or null when the user cancelled. */
export async function exportBusinessData(): Promise<string | null> {
  if (!isDesktopShell()) {
    throw new Error(BACKUP_PREVIEW_TEXT)
  }
  mark('backup-export:start')
  // The key is derived in the sealing worker while the data are read.
  const sealer = BackupSealer.start()
  try {
    const { path: url } = await openDatabase()
    // The data are taken now, before the user picks the file, in one state. They are sealed
    // while the dialog is up.
    const { sealed: content } = await SqlDatabase.hold(url, (db) => sealBackupTables(db, sealer))
    // Also where the data were read; the dialog's request goes out right after.
    mark('backup-export:dialog')
    const chosen = save({ defaultPath: defaultBackupName(new Date()), filters: [BACKUP_FILTER] })
    // Reported once a file is chosen; after a cancel nothing is.
    content.then(() => mark('backup-export:sealed'), () => undefined)
    const path = await chosen
    if (path === null) {
      return null
    }
    mark('backup-export:chosen')
    await writeBackupFile(path, await content)
    mark('backup-export:end')
    return path
  } finally {
    sealer.close()
  }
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
  mark('backup-restore:chosen')
  // The restore point's key is derived while the file is read and checked.
  const sealer = BackupSealer.start()
  try {
    const text = await readBackupFileEncoded(chosen)
    mark('backup-restore:read')
    const { payload } = await sealer.open(text)
    mark('backup-restore:opened')

    const { path: url } = await openDatabase()
    return await SqlDatabase.hold(url, async (db) => {
      // One read of the current tables serves the restore point and the accounts that stay.
      const [current, profiles] = await Promise.all([
        sealBackupTables(db, sealer),
        db.select<CredentialProfileRow>(PROFILES_QUERY),
      ])
      mark('backup-restore:collected')
      const restorePoint = await current.sealed
      mark('backup-restore:sealed')
      const restorePointPath = await writeRestorePoint(restorePoint)
      mark('backup-restore:saved')
      // A restore that failed left the data as the restore point holds them; kept, three
      // failed attempts would push out the one taken before an earlier real restore.
      await restoreBackupPayload(db, payload, () => removeRestorePoint(restorePointPath), profiles)
      mark('backup-restore:end')
      return { path: chosen, createdAt: payload.createdAt, restorePointPath }
    })
  } finally {
    sealer.close()
  }
}

export const backupService = { exportBusinessData, importBusinessData }
