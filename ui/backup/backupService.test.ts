import { afterEach, describe, expect, it, vi } from 'vitest'
import { SqlDatabase } from '../data/sqlDatabase'
import { installSqliteService, TEST_DATABASE_URL } from '../testing/sqliteService'
import { decryptBackup, parseBackupFile, wrapWithChecksum, type BackupPayload, type EncryptedBackup } from './backupFormat'
import {
  defaultBackupName,
  exportBusinessData,
  importBusinessData,
  missingTableText,
} from './backupService'
import expected from '../../tests/data/backup/expected.json'

const BUSINESS_TABLES = [
  'items',
  'reminders',
  'pomodoro_sessions',
  'browser_profiles',
  'launcher_categories',
  'launch_targets',
  'credential_profiles',
]

type Service = ReturnType<typeof installSqliteService>

/** Every business table's rows, ordered by id, as the database holds them. */
function snapshot(sql: Service): Record<string, unknown[]> {
  return Object.fromEntries(BUSINESS_TABLES.map((table) => [table, sql.rows(`SELECT * FROM ${table} ORDER BY id`)]))
}

function fill(sql: Service, suffix: string, at: number) {
  const run = (query: string, ...values: unknown[]) => sql.db.prepare(query).run(...values)
  run(
    `INSERT INTO items (id, item_type, title, notes, due_at, all_day, timezone, priority, status, created_at, updated_at)
     VALUES (?, 'task', ?, ?, ?, 0, 'Asia/Shanghai', 'high', 'pending', ?, ?)`,
    `item-${suffix}`, `写周报 ${suffix} "引号"\n`, null, at + 5, at, at + 1,
  )
  run(`INSERT INTO reminders (id, item_id, remind_at, offset_minutes, status, created_at, updated_at)
       VALUES (?, ?, ?, 10, 'pending', ?, ?)`, `rem-${suffix}`, `item-${suffix}`, at + 4, at, at)
  run(`INSERT INTO pomodoro_sessions (id, item_id, focus_title, mode, status, planned_seconds, actual_seconds, started_at)
       VALUES (?, ?, '专注', 'focus', 'completed', 1500, 1499, ?)`, `ses-${suffix}`, `item-${suffix}`, at)
  run(`INSERT INTO browser_profiles (id, name, executable_path, is_default, detected, updated_at)
       VALUES (?, 'Firefox', '/usr/bin/firefox', 1, 0, ?)`, `br-${suffix}`, at)
  // The child sorts first (sort_order 0), so a backup stores it before its parent.
  run(`INSERT INTO launcher_categories (id, name, parent_id, sort_order, created_at, updated_at)
       VALUES (?, '父类', NULL, 5, ?, ?)`, `cat-parent-${suffix}`, at, at)
  run(`INSERT INTO launcher_categories (id, name, parent_id, sort_order, created_at, updated_at)
       VALUES (?, '子类', ?, 0, ?, ?)`, `cat-child-${suffix}`, `cat-parent-${suffix}`, at, at)
  run(`INSERT INTO launch_targets (id, target_type, name, target, browser_profile_id, credential_ref, favorite, sort_order,
       created_at, updated_at, category_id, favicon_url)
       VALUES (?, 'site', '示例', 'https://example.com/', ?, 'vault-ref', 1, 0, ?, ?, ?, 'https://example.com/favicon.ico')`,
  `tgt-${suffix}`, `br-${suffix}`, at, at, `cat-child-${suffix}`)
}

function addProfile(sql: Service, id: string, targetId: string) {
  sql.db
    .prepare(`INSERT INTO credential_profiles (id, target_id, label, credential_ref, is_default, created_at, updated_at)
              VALUES (?, ?, '账号', ?, 0, 1, 2)`)
    .run(id, targetId, `ref-${id}`)
}

/** The SQL service plus the dialogs and the backup commands, with files kept in memory. */
function desktop(
  options: {
    savePath?: string | null
    openPath?: string | null
    files?: Record<string, string>
    bytes?: boolean
    /** Also rows as the UTF-8 of their JSON, in the core's tables form (ASCII only) or as objects. */
    rowBytes?: 'tables' | 'objects'
  } = {},
) {
  const sql = installSqliteService()
  const files: Record<string, string> = { ...options.files }
  const restorePoints: string[] = []
  const removedPoints: string[] = []
  const sqlAnswer = sql.bridge.invoke.getMockImplementation()!
  const own: Record<string, (args: Record<string, unknown>) => unknown> = {
    'plugin:dialog|save': () => (options.savePath === undefined ? '/home/u/backup.qhbbackup' : options.savePath),
    'plugin:dialog|open': () => (options.openPath === undefined ? '/home/u/backup.qhbbackup' : options.openPath),
    write_backup_file: (args) => {
      files[args.path as string] = args.content as string
      return null
    },
    read_backup_file: (args) => {
      const text = files[args.path as string]
      if (text === undefined) throw '无法读取备份文件：No such file or directory (os error 2)'
      return text
    },
    write_restore_point: (args) => {
      restorePoints.push(args.content as string)
      return `/home/u/.local/share/quillharbor/restore-points/恢复前-${restorePoints.length}.qhbbackup`
    },
    remove_restore_point: (args) => {
      removedPoints.push(args.path as string)
      return null
    },
  }
  const names: string[] = []
  sql.bridge.invoke.mockImplementation(async (name: string, args: object) => {
    names.push(name)
    const answer = own[name]
    return answer ? answer(JSON.parse(JSON.stringify(args)) as Record<string, unknown>) : sqlAnswer(name, args)
  })
  if (options.bytes || options.rowBytes) {
    // As the shell's bridge answers invokeBytes: a value as the UTF-8 of its JSON text.
    const invokeBytes = async (name: string, args: object, form?: 'tables') => {
      const answer: unknown = await sql.bridge.invoke(name, args)
      if (typeof answer === 'string') return new TextEncoder().encode(JSON.stringify(answer))
      if (form !== 'tables' || !options.rowBytes || !Array.isArray(answer)) return answer
      if (options.rowBytes === 'objects') return new TextEncoder().encode(JSON.stringify(answer))
      const rows = answer as Record<string, unknown>[]
      const columns = rows.length === 0 ? [] : Object.keys(rows[0])
      const tables = rows.length === 0 ? [] : [{ columns, rows: rows.map((row) => columns.map((column) => row[column])) }]
      const ascii = JSON.stringify(tables).replace(/[\u007f-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`)
      return { tables: new TextEncoder().encode(ascii) }
    }
    vi.stubGlobal('__QUILLHARBOR__', Object.freeze({ ...sql.bridge, invokeBytes }))
  }
  const queries = () => sql.calls.map((call) => call.query)
  return { sql, files, restorePoints, removedPoints, names, queries }
}

async function plainFile(payload: unknown): Promise<string> {
  return JSON.stringify(await wrapWithChecksum(payload as BackupPayload))
}

const v2 = expected.payloadV2

afterEach(() => {
  vi.useRealTimers()
})

describe('export and restore', () => {
  it('brings back exactly the exported rows, keeps the accounts of targets that return, and leaves a restore point', async () => {
    const env = desktop()
    fill(env.sql, 'a', 1_000)
    addProfile(env.sql, 'acc-1', 'tgt-a')
    addProfile(env.sql, 'acc-2', 'tgt-a')
    const exported = snapshot(env.sql)

    await expect(exportBusinessData()).resolves.toBe('/home/u/backup.qhbbackup')
    const file = env.files['/home/u/backup.qhbbackup']
    expect(JSON.parse(file)).toMatchObject({ format: 'qhb-encrypted-v1' })
    const { payload } = await parseBackupFile(file)
    expect(payload.tables.launcherCategories!.map((row) => row.id)).toEqual(['cat-child-a', 'cat-parent-a'])
    expect(Object.keys(payload.tables.launchTargets[0])).not.toContain('credential_ref')

    // Everything changes: edits, new rows, a target the backup lacks with its account.
    env.sql.db.prepare("UPDATE items SET title = '改了' WHERE id = 'item-a'").run()
    env.sql.db.prepare("DELETE FROM launcher_categories WHERE id = 'cat-child-a'").run()
    fill(env.sql, 'b', 2_000)
    addProfile(env.sql, 'acc-3', 'tgt-b')
    const before = snapshot(env.sql)

    const result = await importBusinessData()
    expect(result).toEqual({
      path: '/home/u/backup.qhbbackup',
      createdAt: payload.createdAt,
      restorePointPath: '/home/u/.local/share/quillharbor/restore-points/恢复前-1.qhbbackup',
    })
    expect(env.removedPoints).toEqual([])
    const restored = snapshot(env.sql)
    // credential_ref of a target is not carried; every other column comes back as it was.
    expect(restored.launch_targets).toEqual(
      (exported.launch_targets as Record<string, unknown>[]).map((row) => ({ ...row, credential_ref: null })),
    )
    expect({ ...restored, launch_targets: [] }).toEqual({ ...exported, launch_targets: [] })
    expect(env.sql.db.inTransaction).toBe(false)

    // The restore point holds the state the restore replaced.
    const point = await parseBackupFile(env.restorePoints[0])
    expect(point.payload.tables.items.map((row) => [row.id, row.title])).toEqual(
      (before.items as Record<string, unknown>[]).map((row) => [row.id, row.title]),
    )
  })

  it.each([
    ['a whole file', async () => plainFile(v2), null],
    ['a damaged file', async () => (await plainFile(v2)).slice(0, -20), '备份文件格式无效'],
    ['a file failing validation', async () => JSON.stringify({ version: 2 }), '备份文件结构不完整'],
  ])('%s read as the bytes of its text restores or fails as read as text', async (_label, make, message) => {
    const file = await make()
    const outcomes: unknown[] = []
    for (const bytes of [false, true]) {
      const env = desktop({ files: { '/home/u/backup.qhbbackup': file }, bytes })
      fill(env.sql, 'a', 10)
      outcomes.push(
        await importBusinessData().then(
          () => snapshot(env.sql),
          (failure: unknown) => (failure instanceof Error ? failure.message : failure),
        ),
      )
      expect(env.restorePoints, String(bytes)).toHaveLength(message === null ? 1 : 0)
      expect(env.names, String(bytes)).toContain('read_backup_file')
      vi.unstubAllGlobals()
    }
    expect(outcomes[1]).toEqual(outcomes[0])
    if (message !== null) expect(outcomes[0]).toContain(message)
    else expect(outcomes[0]).toMatchObject({ items: [expect.objectContaining({ id: v2.tables.items[0].id })] })
  })

  it.each(['tables', 'objects'] as const)(
    'rows handed over unread (%s) give the very file and restore point that rows read in the page give',
    async (rowBytes) => {
      vi.useFakeTimers({ toFake: ['Date'] })
      vi.setSystemTime(new Date('2026-12-17T08:00:00Z'))
      const plaintexts: string[][] = []
      for (const form of [undefined, rowBytes]) {
        const env = desktop({ rowBytes: form, files: { '/home/u/restore.qhbbackup': await plainFile(v2) }, openPath: '/home/u/restore.qhbbackup' })
        fill(env.sql, 'a', 1_000)
        fill(env.sql, 'b', 1_000)
        env.sql.db.prepare("UPDATE items SET notes = '引号\"\\反斜杠\u2028 😀' WHERE id = 'item-b'").run()
        await exportBusinessData()
        await importBusinessData()
        const files = [env.files['/home/u/backup.qhbbackup'], env.restorePoints[0]]
        plaintexts.push(await Promise.all(files.map((file) => decryptBackup(JSON.parse(file) as EncryptedBackup))))
        // Each table is read once, whole.
        if (form !== undefined) expect(env.queries().filter((query) => query.startsWith('SELECT') && query.includes('FROM items'))).toHaveLength(2)
        vi.unstubAllGlobals()
      }
      expect(plaintexts[1]).toEqual(plaintexts[0])
      expect(JSON.parse(plaintexts[0][0]).payload.tables.items).toHaveLength(2)
    },
  )

  it.each([undefined, 'tables'] as const)('a restore whose read of the accounts fails writes nothing and ends with that failure (rows as bytes: %s)', async (rowBytes) => {
    const env = desktop({ rowBytes, files: { '/home/u/backup.qhbbackup': await plainFile(v2) } })
    fill(env.sql, 'a', 1_000)
    const before = snapshot(env.sql)
    const invoke = env.sql.bridge.invoke.getMockImplementation()!
    env.sql.bridge.invoke.mockImplementation(async (name: string, args: object) => {
      if ((args as { query?: string }).query?.includes('FROM credential_profiles')) throw 'database error: disk I/O error (code 10)'
      return invoke(name, args)
    })
    await expect(importBusinessData()).rejects.toBe('database error: disk I/O error (code 10)')
    expect(env.restorePoints).toEqual([])
    expect(snapshot(env.sql)).toEqual(before)
  })

  it('an export holds the data as they were when the save dialog was asked for', async () => {
    const env = desktop()
    fill(env.sql, 'a', 1_000)
    const invoke = env.sql.bridge.invoke.getMockImplementation()!
    env.sql.bridge.invoke.mockImplementation(async (name: string, args: object) => {
      // The user edits a task while the dialog is up.
      if (name === 'plugin:dialog|save') env.sql.db.prepare("UPDATE items SET title = '对话框打开时改的'").run()
      return invoke(name, args)
    })
    await exportBusinessData()
    const { payload } = await parseBackupFile(env.files['/home/u/backup.qhbbackup'])
    expect(payload.tables.items.map((row) => row.title)).toEqual(['写周报 a "引号"\n'])
  })

  it('reads the current tables and the accounts that stay in one go, before the restore point is written', async () => {
    const env = desktop({ files: { '/home/u/backup.qhbbackup': await plainFile(v2) } })
    fill(env.sql, 'a', 1_000)
    const log: string[] = []
    const invoke = env.sql.bridge.invoke.getMockImplementation()!
    env.sql.bridge.invoke.mockImplementation(async (name: string, args: object) => {
      log.push((args as { query?: string }).query ?? name)
      return invoke(name, args)
    })
    await importBusinessData()
    const point = log.indexOf('write_restore_point')
    const reads = log.flatMap((entry, index) => (entry.startsWith('SELECT') ? [index] : []))
    expect(reads).toHaveLength(7)
    expect(reads.every((index) => index < point)).toBe(true)
    expect(log.filter((entry) => entry.startsWith('SELECT') && entry.includes('FROM credential_profiles'))).toHaveLength(1)
  })

  it('restores a version-1 file without categories or icon addresses', async () => {
    const env = desktop({ files: { '/home/u/backup.qhbbackup': await plainFile(expected.payloadV1) } })
    fill(env.sql, 'a', 1_000)
    await importBusinessData()
    expect(env.sql.rows('SELECT id, category_id, favicon_url, credential_ref FROM launch_targets')).toEqual([
      { id: 't-1', category_id: null, favicon_url: null, credential_ref: null },
    ])
    expect(env.sql.rows('SELECT id FROM launcher_categories')).toEqual([])
    expect(env.sql.rows('SELECT title FROM items')).toEqual([{ title: expected.payloadV2.tables.items[0].title }])
  })

  it.each([
    [
      'a row breaking a check',
      { ...v2, tables: { ...v2.tables, items: [{ ...v2.tables.items[0], status: 'done' }] } },
      '恢复失败，当前数据未改变',
    ],
    [
      'a reminder of an item the backup lacks (checked at COMMIT)',
      { ...v2, tables: { ...v2.tables, reminders: [{ ...v2.tables.reminders[0], item_id: 'gone' }] } },
      '恢复失败，当前数据未改变',
    ],
    [
      'a duplicate id in the last table',
      { ...v2, tables: { ...v2.tables, pomodoroSessions: [v2.tables.pomodoroSessions[0], v2.tables.pomodoroSessions[0]] } },
      '恢复失败，当前数据未改变',
    ],
  ])('%s rolls everything back', async (_label, payload, _shown) => {
    const env = desktop({ files: { '/home/u/backup.qhbbackup': await plainFile(payload) } })
    fill(env.sql, 'a', 1_000)
    addProfile(env.sql, 'acc-1', 'tgt-a')
    const before = snapshot(env.sql)

    const failure = await importBusinessData().then(
      () => 'resolved',
      (reason: unknown) => reason,
    )
    // The SQL service's plain text, so the settings page shows its own fallback.
    expect(typeof failure).toBe('string')
    expect(env.queries()).toContain('BEGIN IMMEDIATE')
    expect(env.queries().at(-1)).toBe('ROLLBACK')
    expect(env.sql.db.inTransaction).toBe(false)
    expect(snapshot(env.sql)).toEqual(before)
    // The restore point written before the transaction holds the data that stayed: it goes
    // again, so failed attempts never push out one taken before a real restore.
    expect(env.restorePoints).toHaveLength(1)
    expect(env.removedPoints).toEqual(['/home/u/.local/share/quillharbor/restore-points/恢复前-1.qhbbackup'])
    expect(env.names.at(-1)).toBe('remove_restore_point')
  })

  it('a failure whose rollback fails too keeps the restore point, and its own failure is what the page sees', async () => {
    const bad = { ...v2, tables: { ...v2.tables, pomodoroSessions: [v2.tables.pomodoroSessions[0], v2.tables.pomodoroSessions[0]] } }
    const env = desktop({ files: { '/home/u/backup.qhbbackup': await plainFile(bad) } })
    const invoke = env.sql.bridge.invoke.getMockImplementation()!
    env.sql.bridge.invoke.mockImplementation(async (name: string, args: object) => {
      if ((args as { query?: string }).query === 'ROLLBACK') throw 'database is locked'
      return invoke(name, args)
    })
    await expect(importBusinessData()).rejects.toContain('UNIQUE constraint failed')
    expect(env.restorePoints).toHaveLength(1)
    expect(env.removedPoints).toEqual([])
  })

  it('a restore point that cannot be removed again leaves the failure of the restore', async () => {
    const bad = { ...v2, tables: { ...v2.tables, pomodoroSessions: [v2.tables.pomodoroSessions[0], v2.tables.pomodoroSessions[0]] } }
    const env = desktop({ files: { '/home/u/backup.qhbbackup': await plainFile(bad) } })
    const invoke = env.sql.bridge.invoke.getMockImplementation()!
    env.sql.bridge.invoke.mockImplementation(async (name: string, args: object) => {
      if (name === 'remove_restore_point') throw '无法删除恢复点：Permission denied (os error 13)'
      return invoke(name, args)
    })
    await expect(importBusinessData()).rejects.toContain('UNIQUE constraint failed')
  })

  it('restores a table longer than one call carries in row order, and a bad last row takes every call back', async () => {
    const template = v2.tables.items[0]
    const many = Array.from({ length: 9_000 }, (_, index) => ({ ...template, id: `bulk-${index}`, created_at: index }))
    const good = { ...v2, tables: { ...v2.tables, items: [...v2.tables.items, ...many] } }
    // The last row breaks the status check, in the last call of the table.
    const lastBroken = [...good.tables.items.slice(0, -1), { ...many[0], id: 'last', status: 'done' }]
    const bad = { ...v2, tables: { ...v2.tables, items: lastBroken } }

    const env = desktop({ files: { '/home/u/backup.qhbbackup': await plainFile(good) } })
    await importBusinessData()
    expect(env.names.filter((name) => name === 'plugin:sql|execute_rows').length).toBeGreaterThan(7)
    expect(env.sql.rows<{ id: string }>('SELECT id FROM items ORDER BY rowid').map((row) => row.id)).toEqual(
      good.tables.items.map((row) => row.id),
    )
    const before = snapshot(env.sql)

    env.files['/home/u/backup.qhbbackup'] = await plainFile(bad)
    await expect(importBusinessData()).rejects.toContain('CHECK constraint failed')
    expect(env.queries().at(-1)).toBe('ROLLBACK')
    expect(snapshot(env.sql)).toEqual(before)
  })

  it('exports a table longer than one read whole and in order, rows of the same time among them', async () => {
    const env = desktop()
    const insert = env.sql.db.prepare(
      `INSERT INTO items (id, item_type, title, all_day, timezone, priority, status, created_at, updated_at)
       VALUES (?, 'task', ?, 0, 'Asia/Shanghai', 'medium', 'pending', ?, 1)`,
    )
    // Three times only, so almost every row shares its time with thousands of others.
    for (let index = 0; index < 6_001; index += 1) insert.run(`item-${index}`, `第 ${index} 项`, (index * 7) % 3)
    await exportBusinessData()
    const { payload } = await parseBackupFile(env.files['/home/u/backup.qhbbackup'])
    const ids = payload.tables.items.map((row) => row.id)
    expect(new Set(ids).size).toBe(6_001)
    expect(ids).toEqual(env.sql.rows<{ id: string }>('SELECT id FROM items ORDER BY created_at, rowid').map((row) => row.id))
    expect(payload.tables.items[0]).toEqual(env.sql.rows(`SELECT ${Object.keys(payload.tables.items[0]).join(', ')} FROM items WHERE id = 'item-0'`)[0])
  })

  it.each([
    ['items', '待办与日程'],
    ['launchTargets', '启动项'],
    ['reminders', '提醒'],
  ])('a validated payload without %s fails with its own message before the transaction', async (key, label) => {
    const tables: Record<string, unknown> = { ...v2.tables }
    delete tables[key]
    const env = desktop({ files: { '/home/u/backup.qhbbackup': await plainFile({ ...v2, tables }) } })
    fill(env.sql, 'a', 1_000)
    const before = snapshot(env.sql)
    await expect(importBusinessData()).rejects.toThrow(missingTableText(label))
    expect(env.queries()).not.toContain('BEGIN IMMEDIATE')
    expect(snapshot(env.sql)).toEqual(before)
    expect(env.removedPoints).toHaveLength(env.restorePoints.length)
  })

  it('a file failing validation opens no database and writes no restore point', async () => {
    const env = desktop({ files: { '/home/u/backup.qhbbackup': '[]' } })
    await expect(importBusinessData()).rejects.toThrow('备份文件结构不完整')
    expect(env.restorePoints).toEqual([])
    expect(env.sql.calls).toEqual([])
  })

  it('a failed restore point ends the restore before any table changes', async () => {
    const env = desktop({ files: { '/home/u/backup.qhbbackup': await plainFile(v2) } })
    const invoke = env.sql.bridge.invoke.getMockImplementation()!
    env.sql.bridge.invoke.mockImplementation(async (name: string, args: object) => {
      if (name === 'write_restore_point') throw '无法保存恢复前快照：No space left on device (os error 28)'
      return invoke(name, args)
    })
    fill(env.sql, 'a', 1_000)
    const before = snapshot(env.sql)
    await expect(importBusinessData()).rejects.toBe('无法保存恢复前快照：No space left on device (os error 28)')
    expect(env.queries()).not.toContain('BEGIN IMMEDIATE')
    expect(snapshot(env.sql)).toEqual(before)
  })

  it.each([
    ['save', () => exportBusinessData(), { savePath: null }],
    ['open', () => importBusinessData(), { openPath: null }],
  ])('a cancelled %s dialog writes nothing', async (_label, run, options) => {
    const env = desktop(options)
    await expect(run()).resolves.toBeNull()
    expect(env.files).toEqual({})
    expect(env.restorePoints).toEqual([])
    expect(env.names).not.toContain('write_backup_file')
  })

  it.each([
    ['export', exportBusinessData, '请在桌面应用中使用备份功能'],
    ['restore', importBusinessData, '请在桌面应用中使用恢复功能'],
  ])('%s in preview mode fails with its message', async (_label, run, message) => {
    await expect(run()).rejects.toThrow(message)
  })

  it('the default file name carries the UTC date', () => {
    // 00:30 on the 17th in UTC+8 is still the 16th in UTC.
    expect(defaultBackupName(new Date('2026-12-16T16:30:00Z'))).toBe('栖羽台-2026-12-16.qhbbackup')
  })
})

describe('while a restore holds the database', () => {
  it("other handles' statements run after COMMIT, not inside the transaction", async () => {
    const env = desktop({ files: { '/home/u/backup.qhbbackup': await plainFile(v2) } })
    const other = await SqlDatabase.load(TEST_DATABASE_URL)
    let write: Promise<unknown> | undefined
    const invoke = env.sql.bridge.invoke.getMockImplementation()!
    env.sql.bridge.invoke.mockImplementation(async (name: string, args: object) => {
      if (name === 'write_restore_point') {
        // The reminder poller marks a reminder while the restore is under way.
        write = other.execute("UPDATE reminders SET status = 'fired' WHERE id = $1", ['r-1'])
      }
      return invoke(name, args)
    })
    await importBusinessData()
    await write
    const queries = env.queries()
    const update = queries.findIndex((query) => query.startsWith('UPDATE reminders'))
    expect(update).toBeGreaterThan(queries.indexOf('COMMIT'))
    expect(env.sql.rows('SELECT status FROM reminders')).toEqual([{ status: 'fired' }])
  })

  it('the hold ends when the restore fails, so the page goes on', async () => {
    const env = desktop({ files: { '/home/u/backup.qhbbackup': '5' } })
    await expect(importBusinessData()).rejects.toThrow('备份文件格式无效')
    const other = await SqlDatabase.load(TEST_DATABASE_URL)
    await expect(other.select('SELECT 1 AS one')).resolves.toEqual([{ one: 1 }])
    expect(env.sql.calls).toHaveLength(1)
  })
})
