// The focus timer: alternating focus and break phases counted down against
// the phase's real end time, kept in local storage so that it survives leaving
// the page and restarting the program. The page only draws what this holds.
import { reactive, ref } from 'vue'
import type { PomodoroSession } from '../data/focusSessionsRepository'
import { minutesFromSeconds } from './itemFormat'

export const TIMER_STATE_KEY = 'quillharbor.timer.v2'
export const TICK_MS = 250
export const FOCUS_SECONDS = 1_500
export const BREAK_SECONDS = 300
export const PRESET_MINUTES = [15, 25, 50] as const
export const CUSTOM_MINUTES_MIN = 1
export const CUSTOM_MINUTES_MAX = 240
export const HISTORY_MS = 2_592_000_000
/** The circumference of the dial's progress circle (radius 96). */
export const DIAL_LENGTH = 603.19

export type TimerMode = 'focus' | 'break'

export interface TimerState {
  mode: TimerMode
  totalSeconds: number
  remaining: number
  running: boolean
  /** The real end of the phase while running; null while stopped. */
  endAt: number | null
  /** The first start of the phase; pauses keep it. */
  startedAt: number | null
  itemId: string | null
  focusTitle: string
}

export type NewSession = Omit<PomodoroSession, 'id'>

export function defaultTimerState(): TimerState {
  return {
    mode: 'focus',
    totalSeconds: FOCUS_SECONDS,
    remaining: FOCUS_SECONDS,
    running: false,
    endAt: null,
    startedAt: null,
    itemId: null,
    focusTitle: '',
  }
}

function isMoment(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value)
}

function isWholeSeconds(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0
}

/**
 * The stored timer, or null when there is none or it cannot be read as JSON.
 * A field of the wrong kind takes its default, so one damaged value does not
 * throw away a running phase; a running phase without an end is stopped.
 */
export function readTimerState(storage: Storage): TimerState | null {
  let stored: unknown
  try {
    const raw = storage.getItem(TIMER_STATE_KEY)
    if (raw === null) {
      return null
    }
    stored = JSON.parse(raw)
  } catch {
    return null
  }
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) {
    return null
  }
  const fields = stored as Record<string, unknown>
  const state = defaultTimerState()
  if (fields.mode === 'focus' || fields.mode === 'break') state.mode = fields.mode
  if (isWholeSeconds(fields.totalSeconds) && fields.totalSeconds > 0) state.totalSeconds = fields.totalSeconds
  state.remaining = isWholeSeconds(fields.remaining) ? fields.remaining : state.totalSeconds
  state.endAt = isMoment(fields.endAt) ? fields.endAt : null
  state.running = fields.running === true && state.endAt !== null
  if (!state.running) state.endAt = null
  state.startedAt = isMoment(fields.startedAt) ? fields.startedAt : null
  state.itemId = typeof fields.itemId === 'string' && fields.itemId !== '' ? fields.itemId : null
  state.focusTitle = typeof fields.focusTitle === 'string' ? fields.focusTitle : ''
  return state
}

/** The custom length field's value as whole minutes from 1 to 240; empty or zero gives 1. */
export function customMinutes(value: unknown): number {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : 0
  const rounded = Number.isFinite(number) ? Math.round(number) : 0
  if (rounded === 0) {
    return CUSTOM_MINUTES_MIN
  }
  return Math.min(CUSTOM_MINUTES_MAX, Math.max(CUSTOM_MINUTES_MIN, rounded))
}

/** "MM:SS", minutes with at least two digits. */
export function countdownText(remaining: number): string {
  const minutes = Math.floor(remaining / 60)
  const seconds = remaining % 60
  return `${String(minutes).padStart(2, '0')}:${String(seconds).padStart(2, '0')}`
}

export function progressOf(remaining: number, totalSeconds: number): number {
  return Math.min(1, Math.max(0, 1 - remaining / totalSeconds))
}

export interface LinkedItem {
  title: string
  notes?: string | null
}

export interface FocusTimerDeps {
  /** Stores a finished focus phase; may reject. */
  complete: (session: NewSession) => Promise<unknown>
  /** Shows a system notification; the timer never waits for it. */
  notify: (title: string, body: string) => Promise<unknown>
  /** The linked item among the loaded items, or undefined when it is not there (any more). */
  findItem: (id: string) => LinkedItem | undefined
  /** Called once a session has been stored, to reload the figures; not waited for. */
  sessionStored: () => unknown
  reportFailure: (context: string, failure: unknown) => void
  storage?: Storage
}

// A finish that is still storing its session when the page is left. Entering
// the page again waits for it: the stored state it reads must already show
// the phase switched, or the new page would finish and store it a second time.
let finishInFlight: Promise<void> | null = null

export function createFocusTimer(deps: FocusTimerDeps) {
  const storage = deps.storage ?? localStorage
  const state = reactive<TimerState>(defaultTimerState())
  /** A finished phase's session is being stored; the controls wait for it. */
  const finishing = ref(false)
  let interval: ReturnType<typeof setInterval> | undefined
  // Whether the page is shown: a page left while its entry was still waiting
  // must not start counting afterwards.
  let shown = false

  function persist() {
    try {
      storage.setItem(TIMER_STATE_KEY, JSON.stringify({ ...state, itemId: state.itemId || null }))
    } catch (failure) {
      deps.reportFailure('无法保存计时状态', failure)
    }
  }

  function stopInterval() {
    if (interval !== undefined) {
      clearInterval(interval)
      interval = undefined
    }
  }

  function startInterval() {
    stopInterval()
    interval = setInterval(tick, TICK_MS)
  }

  function tick() {
    if (!state.running || state.endAt === null) {
      return
    }
    state.remaining = Math.max(0, Math.ceil((state.endAt - Date.now()) / 1_000))
    if (state.remaining === 0) {
      void finishPhase()
    }
  }

  function switchPhase(finished: TimerMode) {
    state.mode = finished === 'focus' ? 'break' : 'focus'
    state.totalSeconds = state.mode === 'break' ? BREAK_SECONDS : FOCUS_SECONDS
    state.remaining = state.totalSeconds
    state.endAt = null
    state.startedAt = null
    persist()
  }

  async function storeFinishedPhase(phase: TimerMode, now: number): Promise<boolean> {
    if (phase === 'focus' && state.startedAt !== null) {
      const linked = state.itemId ? deps.findItem(state.itemId) : undefined
      const typed = state.focusTitle.trim()
      try {
        await deps.complete({
          itemId: linked ? state.itemId : null,
          focusTitle: typed || linked?.title || null,
          plannedSeconds: state.totalSeconds,
          actualSeconds: state.totalSeconds,
          startedAt: state.startedAt,
          endedAt: now,
        })
      } catch (failure) {
        deps.reportFailure('无法保存专注记录', failure)
        return false
      }
      try {
        void Promise.resolve(deps.sessionStored()).catch((failure: unknown) =>
          deps.reportFailure('无法读取专注记录', failure),
        )
      } catch (failure) {
        deps.reportFailure('无法读取专注记录', failure)
      }
      // Never awaited: a notification service that fails or does not answer
      // must not keep the finished phase from switching.
      void deps.notify('专注完成', linked ? `“${linked.title}”完成一轮，休息一下。` : '这一轮完成了，休息一下。')
    } else {
      void deps.notify('休息结束', '准备好后，开始下一轮专注。')
    }
    return true
  }

  /**
   * Ends the current phase. Running is switched off before anything is
   * awaited, and a finish under way refuses a second one, so a phase is
   * stored once however many ticks and clicks arrive meanwhile. When storing
   * fails the phase stays at its end, stopped; continuing finishes it again.
   */
  function finishPhase(): Promise<void> {
    if (finishing.value) {
      return finishInFlight ?? Promise.resolve()
    }
    finishing.value = true
    const phase = state.mode
    const now = Date.now()
    state.running = false
    state.endAt = null
    stopInterval()
    persist()
    const done = storeFinishedPhase(phase, now).then((stored) => {
      finishing.value = false
      if (stored) {
        switchPhase(phase)
      }
    })
    finishInFlight = done
    void done.finally(() => {
      if (finishInFlight === done) {
        finishInFlight = null
      }
    })
    return done
  }

  /** The primary button: pause while running, else start or continue. */
  function toggle() {
    if (finishing.value) {
      return
    }
    if (state.running) {
      tick()
      if (!state.running) {
        return
      }
      state.running = false
      state.endAt = null
      stopInterval()
      persist()
      return
    }
    const now = Date.now()
    state.running = true
    if (state.startedAt === null) {
      state.startedAt = now
    }
    state.endAt = now + state.remaining * 1_000
    startInterval()
    persist()
  }

  function reset() {
    if (finishing.value) {
      return
    }
    stopInterval()
    Object.assign(state, {
      running: false,
      mode: 'focus',
      totalSeconds: FOCUS_SECONDS,
      remaining: FOCUS_SECONDS,
      endAt: null,
      startedAt: null,
    } satisfies Partial<TimerState>)
    persist()
  }

  /** A length choice, only while stopped: a fresh focus phase of that many minutes. */
  function choosePreset(minutes: number) {
    if (state.running || finishing.value) {
      return
    }
    state.mode = 'focus'
    state.totalSeconds = minutes * 60
    state.remaining = state.totalSeconds
    state.startedAt = null
    persist()
  }

  /** Applies the custom field's value; answers the minutes taken. */
  function applyCustomMinutes(value: unknown): number {
    const minutes = customMinutes(value)
    choosePreset(minutes)
    return minutes
  }

  /** The linked item or the typed text changed. */
  function setLink(itemId: string | null, focusTitle: string) {
    state.itemId = itemId || null
    state.focusTitle = focusTitle
    persist()
  }

  /**
   * Entering the page: take over the stored state, finish a phase whose end
   * passed while the page was away, and keep counting a running one.
   */
  async function enter(): Promise<void> {
    shown = true
    if (finishInFlight) {
      await finishInFlight
      if (!shown) {
        return
      }
    }
    const stored = readTimerState(storage)
    if (stored) {
      Object.assign(state, stored)
    }
    if (state.running && state.endAt !== null) {
      tick()
      if (state.running) {
        startInterval()
      }
    }
  }

  /** Leaving the page: the countdown stops being drawn; its end time stays stored. */
  function leave() {
    shown = false
    stopInterval()
    persist()
  }

  return { state, finishing, tick, toggle, reset, choosePreset, applyCustomMinutes, setLink, finishPhase, enter, leave }
}

export type FocusTimer = ReturnType<typeof createFocusTimer>

export interface FocusFigures {
  todayCount: number
  todayMinutes: number
  history: PomodoroSession[]
}

/** Today's count and minutes (sessions ended since local midnight) and the last 30 days' sessions. */
export async function loadFocusFigures(
  since: (t: number) => Promise<PomodoroSession[]>,
  todayStart: number,
  now: number,
): Promise<FocusFigures> {
  const [today, history] = await Promise.all([since(todayStart), since(now - HISTORY_MS)])
  return {
    todayCount: today.length,
    todayMinutes: minutesFromSeconds(today.reduce((sum, session) => sum + session.actualSeconds, 0)),
    history,
  }
}
