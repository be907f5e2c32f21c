// The dashboard and the task list in the desktop shell draw their first cards from the load's
// first window, before the whole list is in, and then go on with the whole list.
import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { itemsRepository, type WorkItem } from '../data/itemsRepository'
import { mountPage } from '../testing/itemPages'
import { installSqliteService } from '../testing/sqliteService'

vi.stubEnv('TZ', 'Asia/Shanghai')

const HOUR = 3_600_000
const NOW = new Date(2025, 4, 13, 8, 0).getTime()
const MIDNIGHT = new Date(2025, 4, 13).getTime()
const NEXT_MIDNIGHT = new Date(2025, 4, 14).getTime()

let sql: ReturnType<typeof installSqliteService>

beforeEach(() => {
  // Only the clock: the pages' promises and the router need real timers.
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(NOW)
  sql = installSqliteService()
  // 300 items two hours apart, a dozen of them today: far more than a first window.
  for (let i = 0; i < 300; i++) {
    sql.write(
      'INSERT INTO items (id, item_type, title, start_at, due_at, timezone, status, created_at, updated_at) ' +
        "VALUES ($1, 'task', $1, $2, $2, 'Asia/Shanghai', 'pending', 1, 1)",
      `i${String(i).padStart(3, '0')}`,
      NOW + (i - 280) * 2 * HOUR,
    )
  }
})

afterEach(() => {
  vi.useRealTimers()
  sql.db.close()
  document.body.innerHTML = ''
})

const inDay = (item: WorkItem) => (item.startAt as number) >= MIDNIGHT && (item.startAt as number) < NEXT_MIDNIGHT

describe.each([
  ['the dashboard', '/', '.timeline-panel .item-card', (whole: WorkItem[]) => whole.filter(inDay)],
  ['the task list', '/tasks', '.list-panel .item-card', (whole: WorkItem[]) => whole],
])('%s', (_label, path, cards, expected) => {
  it('draws its first cards before the whole list is in, then the whole list’s', async () => {
    const whole = await itemsRepository.list()
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    const wholeList = itemsRepository.list
    vi.spyOn(itemsRepository, 'list').mockImplementationOnce(() => gate.then(() => wholeList()))

    const { wrapper, store, loaded } = await mountPage(path, { whileLoading: true })
    await vi.waitFor(() => expect(wrapper.findAll(cards).length).toBeGreaterThan(0))
    expect(store.partial).toBe(true)
    const drawn = wrapper.findAll(cards).map((card) => card.attributes('data-item-id'))
    expect(drawn).toEqual(expected(whole).slice(0, drawn.length).map((item) => item.id))

    release()
    await loaded
    await flushPromises()
    expect(store.records).toEqual(whole)
    const after = wrapper.findAll(cards).map((card) => card.attributes('data-item-id'))
    expect(after).toEqual(expected(whole).slice(0, after.length).map((item) => item.id))
    expect(after.slice(0, drawn.length)).toEqual(drawn)
  })
})
