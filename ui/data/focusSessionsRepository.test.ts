import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installSqliteService } from '../testing/sqliteService'
import type { PomodoroSession } from './focusSessionsRepository'

type Module = typeof import('./focusSessionsRepository')

const T0 = new Date(2025, 4, 14, 9, 0).getTime()

let module: Module

function session(overrides: Partial<PomodoroSession> = {}): Omit<PomodoroSession, 'id'> {
  return {
    itemId: null,
    focusTitle: '整理首页交互方案',
    plannedSeconds: 1500,
    actualSeconds: 1500,
    startedAt: T0,
    endedAt: T0 + 1_600_000,
    ...overrides,
  }
}

beforeEach(async () => {
  vi.resetModules()
  module = await import('./focusSessionsRepository')
})

describe('focusSessionsRepository in the desktop shell', () => {
  let sql: ReturnType<typeof installSqliteService>

  beforeEach(() => {
    sql = installSqliteService()
    sql.db
      .prepare(
        "INSERT INTO items (id, item_type, title, timezone, created_at, updated_at) VALUES ('item-1', 'task', '写周报', 'UTC', 0, 0)",
      )
      .run()
  })
  afterEach(() => sql.db.close())

  it('stores a completed focus session with its fixed columns', async () => {
    const stored = await module.focusSessionsRepository.complete(session({ itemId: 'item-1', focusTitle: null }))
    expect(stored).toEqual({ ...session({ itemId: 'item-1', focusTitle: null }), id: expect.any(String) })
    expect(sql.rows('SELECT * FROM pomodoro_sessions')).toEqual([
      {
        id: stored.id,
        item_id: 'item-1',
        mode: 'focus',
        status: 'completed',
        planned_seconds: 1500,
        actual_seconds: 1500,
        started_at: T0,
        expected_end_at: T0 + 1_500_000,
        ended_at: T0 + 1_600_000,
        focus_title: null,
      },
    ])
  })

  it('keeps a session whose item was deleted while it ran, without the link', async () => {
    const stored = await module.focusSessionsRepository.complete(session({ itemId: 'deleted-meanwhile' }))
    expect(stored.itemId).toBeNull()
    expect(sql.rows('SELECT id, item_id FROM pomodoro_sessions')).toEqual([{ id: stored.id, item_id: null }])
  })

  it('passes on a failure that is not a missing item', async () => {
    sql.failWhen((call) => call.query === module.FOCUS_SESSIONS_SQL.complete)
    await expect(module.focusSessionsRepository.complete(session({ itemId: 'item-1' }))).rejects.toBe(
      'database error: disk I/O error (code 10)',
    )
    await expect(module.focusSessionsRepository.complete(session())).rejects.toBe(
      'database error: disk I/O error (code 10)',
    )
    expect(sql.rows('SELECT id FROM pomodoro_sessions')).toEqual([])
  })

  it('lists completed focus sessions that ended at or after a time, latest first, and removes one', async () => {
    const first = await module.focusSessionsRepository.complete(session({ endedAt: T0 + 1000 }))
    const latest = await module.focusSessionsRepository.complete(session({ endedAt: T0 + 3000, itemId: 'item-1' }))
    await module.focusSessionsRepository.complete(session({ endedAt: T0 + 999 }))
    sql.db
      .prepare(
        "INSERT INTO pomodoro_sessions (id, mode, status, planned_seconds, started_at, ended_at) VALUES ('break', 'short_break', 'completed', 300, 0, $1), ('aborted', 'focus', 'aborted', 300, 0, $1)",
      )
      .run({ 1: BigInt(T0 + 5000) })

    expect(await module.focusSessionsRepository.since(T0 + 1000)).toEqual([latest, first])

    await module.focusSessionsRepository.remove(latest.id)
    expect(await module.focusSessionsRepository.since(T0 + 1000)).toEqual([first])
  })
})

describe('focusSessionsRepository in browser preview', () => {
  afterEach(() => localStorage.clear())

  it('keeps the sessions in local storage in the order they were stored', async () => {
    expect(await module.focusSessionsRepository.since(0)).toEqual([])
    const a = await module.focusSessionsRepository.complete(session({ endedAt: T0 + 3000 }))
    const b = await module.focusSessionsRepository.complete(session({ endedAt: T0 + 1000, itemId: 'gone' }))
    await module.focusSessionsRepository.complete(session({ endedAt: T0 }))
    expect(await module.focusSessionsRepository.since(T0 + 1000)).toEqual([a, b])
    await module.focusSessionsRepository.remove(a.id)
    expect(JSON.parse(localStorage.getItem(module.PREVIEW_SESSIONS_KEY)!).map((s: PomodoroSession) => s.id)).not.toContain(
      a.id,
    )
  })
})
