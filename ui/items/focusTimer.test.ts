import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  BREAK_SECONDS,
  countdownText,
  createFocusTimer,
  customMinutes,
  defaultTimerState,
  FOCUS_SECONDS,
  loadFocusFigures,
  progressOf,
  readTimerState,
  TIMER_STATE_KEY,
  type FocusTimerDeps,
  type NewSession,
  type TimerState,
} from './focusTimer'

// Local days and times are read in this zone whatever the machine's is.
vi.stubEnv('TZ', 'Asia/Shanghai')

const MINUTE = 60_000
const T0 = new Date(2024, 4, 14, 9, 0, 0).getTime()

function deferred<T = unknown>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok
    reject = fail
  })
  return { promise, resolve, reject }
}

/** One page's worth of dependencies; every page of a test shares the stored sessions. */
function makeDeps(overrides: Partial<FocusTimerDeps> = {}) {
  const stored: NewSession[] = []
  const deps = {
    complete: vi.fn(async (session: NewSession) => {
      stored.push(session)
      return { ...session, id: `s${stored.length}` }
    }),
    notify: vi.fn(async (_title: string, _body: string) => true),
    findItem: vi.fn((id: string) => (id === 'item-1' ? { title: '整理需求文档', notes: '先列提纲' } : undefined)),
    sessionStored: vi.fn(),
    reportFailure: vi.fn(),
    ...overrides,
  }
  return { deps, stored }
}

function storedState(): TimerState {
  return JSON.parse(localStorage.getItem(TIMER_STATE_KEY)!)
}

/** Nothing counts down any more: ten minutes later the timer shows the same. */
async function expectStill(timer: { state: TimerState }) {
  const before = { ...timer.state }
  await vi.advanceTimersByTimeAsync(10 * MINUTE)
  expect({ ...timer.state }).toEqual(before)
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(T0)
})

afterEach(() => {
  vi.useRealTimers()
  localStorage.clear()
})

describe('the countdown against the real end time', () => {
  it('counts from the end time, not from the ticks it was given', async () => {
    const { deps } = makeDeps()
    const timer = createFocusTimer(deps)
    await timer.enter()
    timer.toggle()
    expect(storedState()).toMatchObject({ running: true, startedAt: T0, endAt: T0 + 25 * MINUTE, remaining: 1500 })

    await vi.advanceTimersByTimeAsync(60_000)
    expect(countdownText(timer.state.remaining)).toBe('24:00')

    // A busy page whose timers fire late still shows the right time at the next tick.
    vi.setSystemTime(T0 + 10 * MINUTE + 400)
    timer.tick()
    expect(timer.state.remaining).toBe(15 * 60)
    timer.leave()
  })

  it.each([
    // minutes away, what the page shows on return
    [10, '15:00', 'focus'],
    [24.99, '00:01', 'focus'],
    [25, '05:00', 'break'],
    [40, '05:00', 'break'],
    [60 * 24, '05:00', 'break'],
  ])('coming back after %s minutes away from a 25-minute focus shows %s', async (away, shown, mode) => {
    const { deps, stored } = makeDeps()
    const first = createFocusTimer(deps)
    await first.enter()
    first.toggle()
    first.leave()

    await vi.advanceTimersByTimeAsync(away * MINUTE)
    expect(deps.complete).not.toHaveBeenCalled()

    const second = createFocusTimer(deps)
    await second.enter()
    await vi.advanceTimersByTimeAsync(0)
    expect(countdownText(second.state.remaining)).toBe(shown)
    expect(second.state.mode).toBe(mode)
    if (mode === 'break') {
      // Finished at the return: that moment is the session's end.
      expect(stored).toEqual([
        {
          itemId: null,
          focusTitle: null,
          plannedSeconds: 1500,
          actualSeconds: 1500,
          startedAt: T0,
          endedAt: T0 + away * MINUTE,
        },
      ])
      expect(deps.notify).toHaveBeenCalledExactlyOnceWith('专注完成', '这一轮完成了，休息一下。')
      expect(second.state).toMatchObject({ running: false, totalSeconds: BREAK_SECONDS, endAt: null, startedAt: null })
      expect(storedState()).toMatchObject({ mode: 'break', running: false, remaining: BREAK_SECONDS })
    } else {
      expect(stored).toEqual([])
      expect(second.state.running).toBe(true)
    }
    second.leave()
  })

  it('finishes once at the end while the page is shown, and the break waits to be started', async () => {
    const { deps, stored } = makeDeps()
    const timer = createFocusTimer(deps)
    await timer.enter()
    timer.toggle()
    await vi.advanceTimersByTimeAsync(25 * MINUTE + 5_000)
    expect(stored).toHaveLength(1)
    expect(stored[0].endedAt).toBe(T0 + 25 * MINUTE)
    expect(deps.sessionStored).toHaveBeenCalledOnce()
    expect(timer.state).toMatchObject({ mode: 'break', remaining: 300, running: false })
    await expectStill(timer)
    expect(stored).toHaveLength(1)
  })

  it('keeps the first start across pauses and stores the full phase length', async () => {
    const { deps, stored } = makeDeps()
    const timer = createFocusTimer(deps)
    await timer.enter()
    timer.toggle()
    await vi.advanceTimersByTimeAsync(5 * MINUTE)
    timer.toggle()
    expect(timer.state).toMatchObject({ running: false, endAt: null, remaining: 1200, startedAt: T0 })
    expect(storedState()).toMatchObject({ running: false, endAt: null, remaining: 1200 })

    await vi.advanceTimersByTimeAsync(3 * MINUTE)
    expect(timer.state.remaining).toBe(1200)

    timer.toggle()
    expect(timer.state).toMatchObject({ running: true, endAt: T0 + 28 * MINUTE, startedAt: T0 })
    await vi.advanceTimersByTimeAsync(20 * MINUTE)
    expect(stored).toEqual([
      expect.objectContaining({ plannedSeconds: 1500, actualSeconds: 1500, startedAt: T0, endedAt: T0 + 28 * MINUTE }),
    ])
  })
})

describe('the stored timer', () => {
  it('is taken over by the next page, running or paused, with its link and text', async () => {
    const { deps } = makeDeps()
    const page = createFocusTimer(deps)
    await page.enter()
    page.choosePreset(50)
    page.setLink('item-1', '写第一节')
    page.toggle()
    await vi.advanceTimersByTimeAsync(2 * MINUTE)
    page.leave()
    expect(storedState()).toEqual({
      mode: 'focus',
      totalSeconds: 3000,
      remaining: 2880,
      running: true,
      endAt: T0 + 50 * MINUTE,
      startedAt: T0,
      itemId: 'item-1',
      focusTitle: '写第一节',
    })

    // A reload: a page of a fresh start reads the same key.
    await vi.advanceTimersByTimeAsync(MINUTE)
    const reloaded = createFocusTimer(makeDeps().deps)
    await reloaded.enter()
    expect(reloaded.state).toMatchObject({ remaining: 2820, running: true, itemId: 'item-1', focusTitle: '写第一节' })
    await vi.advanceTimersByTimeAsync(1_000)
    expect(reloaded.state.remaining).toBe(2819)
    reloaded.toggle()
    reloaded.leave()

    const afterPause = createFocusTimer(makeDeps().deps)
    await afterPause.enter()
    expect(afterPause.state).toMatchObject({ remaining: 2819, running: false, endAt: null, startedAt: T0 })
    await expectStill(afterPause)
    await expectStill(reloaded)
  })

  it.each<[string, string | null, Partial<TimerState> | null]>([
    ['no stored state', null, null],
    ['text that is not JSON', '{"mode":', null],
    ['a JSON array', '[1,2]', null],
    ['a missing link and text', '{"mode":"break","totalSeconds":300,"remaining":42,"running":false}', {
      mode: 'break',
      remaining: 42,
      itemId: null,
      focusTitle: '',
    }],
    ['fields of the wrong kind', '{"mode":"nap","totalSeconds":-5,"remaining":"9","startedAt":"x","itemId":7}', {
      ...defaultTimerState(),
    }],
    ['running without an end time', '{"mode":"focus","totalSeconds":900,"remaining":300,"running":true,"endAt":null}', {
      totalSeconds: 900,
      remaining: 300,
      running: false,
      endAt: null,
    }],
  ])('reading %s', (_case, raw, expected) => {
    if (raw !== null) localStorage.setItem(TIMER_STATE_KEY, raw)
    const state = readTimerState(localStorage)
    if (expected === null) {
      expect(state).toBeNull()
    } else {
      expect(state).toMatchObject(expected)
    }
  })
})

describe('finishing a phase', () => {
  it('switches and stores once when the notification never answers', async () => {
    const { deps, stored } = makeDeps({ notify: vi.fn(() => new Promise<boolean>(() => {})) })
    const timer = createFocusTimer(deps)
    await timer.enter()
    timer.toggle()
    await vi.advanceTimersByTimeAsync(25 * MINUTE)
    expect(stored).toHaveLength(1)
    expect(timer.state).toMatchObject({ mode: 'break', remaining: 300, running: false })
    expect(storedState().mode).toBe('break')

    // The break goes on normally, and its end is told the same way.
    timer.toggle()
    await vi.advanceTimersByTimeAsync(5 * MINUTE)
    expect(timer.state).toMatchObject({ mode: 'focus', totalSeconds: FOCUS_SECONDS })
    expect(deps.notify).toHaveBeenLastCalledWith('休息结束', '准备好后，开始下一轮专注。')
    expect(stored).toHaveLength(1)
  })

  it('stores once however many ticks and clicks arrive while the session is being written', async () => {
    const write = deferred()
    const { deps } = makeDeps({ complete: vi.fn(() => write.promise) })
    const timer = createFocusTimer(deps)
    await timer.enter()
    timer.toggle()
    await vi.advanceTimersByTimeAsync(25 * MINUTE)
    expect(timer.finishing.value).toBe(true)

    timer.toggle()
    timer.reset()
    timer.choosePreset(15)
    timer.tick()
    void timer.finishPhase()
    await vi.advanceTimersByTimeAsync(5_000)
    expect(deps.complete).toHaveBeenCalledOnce()
    expect(timer.state).toMatchObject({ mode: 'focus', remaining: 0, running: false })

    write.resolve({})
    await vi.advanceTimersByTimeAsync(0)
    expect(timer.state).toMatchObject({ mode: 'break', remaining: 300 })
    expect(timer.finishing.value).toBe(false)
    expect(deps.complete).toHaveBeenCalledOnce()
  })

  it('stays at 00:00 when storing fails, and continuing retries the store', async () => {
    const { deps, stored } = makeDeps()
    const complete = vi.fn(deps.complete)
    complete.mockImplementationOnce(async () => {
      throw '无法写入数据库'
    })
    deps.complete = complete
    const timer = createFocusTimer(deps)
    await timer.enter()
    timer.toggle()
    await vi.advanceTimersByTimeAsync(25 * MINUTE)
    expect(timer.state).toMatchObject({ mode: 'focus', remaining: 0, running: false, startedAt: T0 })
    expect(timer.state.remaining).not.toBe(timer.state.totalSeconds)
    expect(deps.notify).not.toHaveBeenCalled()
    expect(deps.reportFailure).toHaveBeenCalledWith('无法保存专注记录', '无法写入数据库')
    expect(storedState()).toMatchObject({ mode: 'focus', remaining: 0, running: false })

    vi.setSystemTime(T0 + 30 * MINUTE)
    timer.toggle()
    await vi.advanceTimersByTimeAsync(250)
    expect(stored).toEqual([expect.objectContaining({ startedAt: T0, endedAt: T0 + 30 * MINUTE + 250 })])
    expect(timer.state.mode).toBe('break')
    expect(deps.notify).toHaveBeenCalledOnce()
  })

  it('lets a page entered during the write see the switched phase, never finishing it again', async () => {
    const write = deferred()
    const { deps } = makeDeps({ complete: vi.fn(() => write.promise) })
    const first = createFocusTimer(deps)
    await first.enter()
    first.toggle()
    await vi.advanceTimersByTimeAsync(25 * MINUTE)
    first.leave()

    const second = createFocusTimer(deps)
    let entered = false
    void second.enter().then(() => (entered = true))
    await vi.advanceTimersByTimeAsync(1_000)
    expect(entered).toBe(false)

    write.resolve({})
    await vi.advanceTimersByTimeAsync(0)
    expect(entered).toBe(true)
    expect(second.state).toMatchObject({ mode: 'break', remaining: 300 })
    expect(deps.complete).toHaveBeenCalledOnce()
  })

  it('goes back to a 25-minute focus after a 50-minute focus and its break', async () => {
    const { deps } = makeDeps()
    const timer = createFocusTimer(deps)
    await timer.enter()
    timer.choosePreset(50)
    timer.toggle()
    await vi.advanceTimersByTimeAsync(50 * MINUTE)
    timer.toggle()
    await vi.advanceTimersByTimeAsync(5 * MINUTE)
    expect(timer.state).toMatchObject({ mode: 'focus', totalSeconds: 1500, remaining: 1500, running: false })
  })

  it.each([
    // linked item, typed text, stored link and title, notification body
    ['item-1', '  写第一节 ', 'item-1', '写第一节', '“整理需求文档”完成一轮，休息一下。'],
    ['item-1', '   ', 'item-1', '整理需求文档', '“整理需求文档”完成一轮，休息一下。'],
    [null, '', null, null, '这一轮完成了，休息一下。'],
    // An item deleted meanwhile is no longer linked.
    ['gone', '复盘', null, '复盘', '这一轮完成了，休息一下。'],
  ])('with the link %s and the text %j the session reads %s / %s', async (link, text, itemId, title, body) => {
    const { deps, stored } = makeDeps()
    const timer = createFocusTimer(deps)
    await timer.enter()
    timer.setLink(link, text)
    timer.toggle()
    await vi.advanceTimersByTimeAsync(25 * MINUTE)
    expect(stored[0]).toMatchObject({ itemId, focusTitle: title })
    expect(deps.notify).toHaveBeenCalledWith('专注完成', body)
  })
})

describe('lengths', () => {
  it.each([
    [0, 1],
    ['', 1],
    ['0', 1],
    [500, 240],
    [12.6, 13],
    ['12.4', 12],
    [-5, 1],
    [240, 240],
    ['abc', 1],
  ])('the custom value %j gives %i minutes', (value, minutes) => {
    expect(customMinutes(value)).toBe(minutes)
  })

  it('applies a length only while stopped, as a fresh focus phase', async () => {
    const { deps } = makeDeps()
    const timer = createFocusTimer(deps)
    await timer.enter()
    expect(timer.applyCustomMinutes('12.6')).toBe(13)
    expect(timer.state).toMatchObject({ mode: 'focus', totalSeconds: 780, remaining: 780 })
    timer.toggle()
    timer.choosePreset(50)
    expect(timer.state.totalSeconds).toBe(780)
    timer.reset()
    expect(timer.state).toEqual({ ...defaultTimerState() })
    await expectStill(timer)
  })

  it.each([
    [1500, 1500, 0, '25:00'],
    [750, 1500, 0.5, '12:30'],
    [0, 1500, 1, '00:00'],
    [14_400, 14_400, 0, '240:00'],
    [65, 60, 0, '01:05'],
  ])('remaining %i of %i: progress %d, shown %s', (remaining, total, progress, shown) => {
    expect(progressOf(remaining, total)).toBe(progress)
    expect(countdownText(remaining)).toBe(shown)
  })
})

describe('loadFocusFigures', () => {
  it('counts today from midnight and lists 30 days', async () => {
    const since = vi.fn(async (t: number) =>
      [
        { id: 'a', endedAt: T0 - 60_000, actualSeconds: 1500 },
        { id: 'b', endedAt: T0 - 3_600_000, actualSeconds: 930 },
        { id: 'c', endedAt: T0 - 12 * 3_600_000, actualSeconds: 600 },
      ].filter((session) => session.endedAt >= t) as never,
    )
    const midnight = new Date(2024, 4, 14).getTime()
    const figures = await loadFocusFigures(since, midnight, T0)
    expect(since.mock.calls.map(([t]) => t)).toEqual([midnight, T0 - 2_592_000_000])
    // 2430 s is 40.5 minutes: halves go up.
    expect(figures).toMatchObject({ todayCount: 2, todayMinutes: 41 })
    expect(figures.history.map((session) => session.id)).toEqual(['a', 'b', 'c'])
  })
})
