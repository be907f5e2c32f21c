import type { BackupTables } from './backupFormat'

// What a backup carries of each business table, and the order in which the
// rows are read. `credential_ref` of launch targets is never carried: it names
// vault records, which stay out of every backup.

export interface BackupTable {
  key: keyof BackupTables
  table: string
  columns: readonly string[]
  orderBy: string
  /** What the user calls the table, for the failure of a backup that lacks it. */
  label: string
}

export const BACKUP_TABLES: readonly BackupTable[] = [
  {
    key: 'items',
    table: 'items',
    columns: ['id', 'item_type', 'title', 'notes', 'start_at', 'end_at', 'due_at', 'all_day', 'timezone', 'priority', 'status', 'recurrence_rule', 'completed_at', 'created_at', 'updated_at'],
    orderBy: 'created_at',
    label: '待办与日程',
  },
  {
    key: 'reminders',
    table: 'reminders',
    columns: ['id', 'item_id', 'remind_at', 'offset_minutes', 'status', 'fired_at', 'created_at', 'updated_at'],
    orderBy: 'created_at',
    label: '提醒',
  },
  {
    key: 'pomodoroSessions',
    table: 'pomodoro_sessions',
    columns: ['id', 'item_id', 'focus_title', 'mode', 'status', 'planned_seconds', 'actual_seconds', 'started_at', 'expected_end_at', 'ended_at'],
    orderBy: 'started_at',
    label: '番茄记录',
  },
  {
    key: 'browserProfiles',
    table: 'browser_profiles',
    columns: ['id', 'name', 'executable_path', 'is_default', 'detected', 'updated_at'],
    orderBy: 'updated_at',
    label: '浏览器配置',
  },
  {
    key: 'launcherCategories',
    table: 'launcher_categories',
    columns: ['id', 'name', 'parent_id', 'sort_order', 'created_at', 'updated_at'],
    orderBy: 'sort_order, created_at',
    label: '启动项分类',
  },
  {
    key: 'launchTargets',
    table: 'launch_targets',
    columns: ['id', 'target_type', 'name', 'target', 'browser_profile_id', 'icon_cache_path', 'favorite', 'sort_order', 'created_at', 'updated_at', 'category_id', 'favicon_url'],
    orderBy: 'created_at',
    label: '启动项',
  },
]

export function backupTable(key: keyof BackupTables): BackupTable {
  return BACKUP_TABLES.find((table) => table.key === key)!
}

/** The launch-target columns a version-1 file has: no category, no site icon address. */
export const LAUNCH_TARGET_COLUMNS_V1 = backupTable('launchTargets').columns.filter(
  (column) => column !== 'category_id' && column !== 'favicon_url',
)

export const CREDENTIAL_PROFILE_COLUMNS = ['id', 'target_id', 'label', 'credential_ref', 'is_default', 'created_at', 'updated_at'] as const

/** Deleted in this order, children before parents. */
export const DELETE_ORDER = ['reminders', 'pomodoro_sessions', 'credential_profiles', 'launch_targets', 'launcher_categories', 'browser_profiles', 'items'] as const
