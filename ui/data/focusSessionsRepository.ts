import { database, pickAdapter, previewRecords } from './repository'
import type { SqlDatabase } from './sqlDatabase'

/** One completed focus session. Times in ms since the Unix epoch, lengths in seconds. */
export interface PomodoroSession {
  id: string
  itemId: string | null
  focusTitle: string | null
  plannedSeconds: number
  actualSeconds: number
  startedAt: number
  endedAt: number
}

export const PREVIEW_SESSIONS_KEY = 'quillharbor.preview.pomodoro.v1'

/** The statements the repository sends, exactly as sent. */
export const FOCUS_SESSIONS_SQL = {
  complete:
    'INSERT INTO pomodoro_sessions (id, item_id, focus_title, mode, status, planned_seconds, actual_seconds, ' +
    "started_at, expected_end_at, ended_at) VALUES ($1, $2, $3, 'focus', 'completed', $4, $5, $6, $7, $8)",
  itemExists: 'SELECT 1 AS found FROM items WHERE id = $1',
  since:
    'SELECT id, item_id AS itemId, focus_title AS focusTitle, planned_seconds AS plannedSeconds, ' +
    'actual_seconds AS actualSeconds, started_at AS startedAt, ended_at AS endedAt FROM pomodoro_sessions ' +
    "WHERE status = 'completed' AND mode = 'focus' AND ended_at >= $1 ORDER BY ended_at DESC",
  remove: 'DELETE FROM pomodoro_sessions WHERE id = $1',
} as const

async function insert(handle: SqlDatabase, session: PomodoroSession): Promise<void> {
  await handle.execute(FOCUS_SESSIONS_SQL.complete, [
    session.id,
    session.itemId,
    session.focusTitle,
    session.plannedSeconds,
    session.actualSeconds,
    session.startedAt,
    session.startedAt + session.plannedSeconds * 1_000,
    session.endedAt,
  ])
}

const desktop = {
  async complete(session: PomodoroSession): Promise<PomodoroSession> {
    const handle = await database()
    try {
      await insert(handle, session)
      return session
    } catch (failure) {
      // The linked item may have been deleted while the phase ran. The session
      // itself still happened: keep it without the link rather than refuse it
      // at every retry.
      if (session.itemId === null) {
        throw failure
      }
      const found = await handle.select(FOCUS_SESSIONS_SQL.itemExists, [session.itemId])
      if (found.length > 0) {
        throw failure
      }
      const unlinked = { ...session, itemId: null }
      await insert(handle, unlinked)
      return unlinked
    }
  },

  async since(at: number): Promise<PomodoroSession[]> {
    return (await database()).select<PomodoroSession>(FOCUS_SESSIONS_SQL.since, [at])
  },

  async remove(id: string): Promise<void> {
    await (await database()).execute(FOCUS_SESSIONS_SQL.remove, [id])
  },
}

const stored = previewRecords<PomodoroSession>(PREVIEW_SESSIONS_KEY)

const preview = {
  async complete(session: PomodoroSession): Promise<PomodoroSession> {
    stored.write([...stored.read(), session])
    return session
  },

  async since(at: number): Promise<PomodoroSession[]> {
    return stored.read().filter((session) => session.endedAt >= at)
  },

  async remove(id: string): Promise<void> {
    stored.write(stored.read().filter((session) => session.id !== id))
  },
}

function store() {
  return pickAdapter(desktop, preview)
}

/** The page's one service for the table `pomodoro_sessions`. */
export const focusSessionsRepository = {
  /** Stores a finished focus phase; answers it with its new id (and without the link when its item is gone). */
  complete(session: Omit<PomodoroSession, 'id'>): Promise<PomodoroSession> {
    return store().complete({ ...session, id: crypto.randomUUID() })
  },

  /** Completed focus sessions that ended at or after `at`, latest end first. */
  since(at: number): Promise<PomodoroSession[]> {
    return store().since(at)
  },

  remove(id: string): Promise<void> {
    return store().remove(id)
  },
}
