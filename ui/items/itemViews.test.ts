import { describe, expect, it, vi } from 'vitest'
import type { WorkItem } from '../data/itemsRepository'
import { makeItem as item } from '../testing/workItems'
import { isoDate } from './itemFormat'
import { calendarDays, greeting, itemsOnDay, nextItem, shownTasks, yearChoices, type TaskFilter } from './itemViews'

// Local days and times are read in this zone whatever the machine's is.
vi.stubEnv('TZ', 'Asia/Shanghai')

const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime()

describe('greeting', () => {
  it.each([
    [0, '早上好'],
    [10, '早上好'],
    [11, '下午好'],
    [17, '下午好'],
    [18, '晚上好'],
    [23, '晚上好'],
  ])('at %i o’clock: %s', (hour, expected) => {
    expect(greeting(hour)).toBe(expected)
  })
})

describe('nextItem', () => {
  const now = local(2024, 5, 14, 12, 0)
  const early = item('early', { startAt: local(2024, 5, 14, 9, 0) })
  const noon = item('noon', { startAt: now })
  const late = item('late', { startAt: local(2024, 5, 14, 16, 0) })

  it.each([
    ['the first one not started yet', [early, noon, late], 'noon'],
    ['the first one when all have started', [early], 'early'],
    ['none for an empty day', [], null],
  ])('%s', (_case, pending, expected) => {
    expect(nextItem(pending, now)?.id ?? null).toBe(expected)
  })
})

describe('shownTasks', () => {
  const today = [item('t1', { startAt: local(2024, 5, 14, 9) }), item('t2', { startAt: local(2024, 5, 14, 8) })]
  const records: WorkItem[] = [
    item('later', { startAt: local(2024, 5, 20, 9), notes: '准备 abc 数据' }),
    ...today,
    item('done-old', { status: 'completed', startAt: local(2024, 4, 1, 9), title: 'ABC 复盘' }),
    item('undated', { title: '随手记' }),
    item('due-only', { dueAt: local(2024, 5, 14, 7) }),
    item('same-start-a', { startAt: local(2024, 5, 21, 9) }),
    item('same-start-b', { startAt: local(2024, 5, 21, 9) }),
    item('dropped', { status: 'cancelled', startAt: local(2024, 5, 14, 10) }),
  ]
  // The store's own lists, in their order: today sorted, upcoming as the records come.
  const sources = {
    records,
    today: [records[5], records[2], records[1], records[8]],
    upcoming: [records[0], records[6], records[7]],
  }

  it.each<[TaskFilter, string, string[]]>([
    ['all', '', ['undated', 'done-old', 'due-only', 't2', 't1', 'later', 'same-start-a', 'same-start-b']],
    ['today', '', ['due-only', 't2', 't1']],
    ['upcoming', '', ['later', 'same-start-a', 'same-start-b']],
    ['completed', '', ['done-old']],
    // Title and notes, whatever the case of the letters.
    ['all', '  ABC ', ['done-old', 'later']],
    ['upcoming', 'abc', ['later']],
    ['today', '不存在', []],
  ])('filter %s, search %j', (filter, search, expected) => {
    expect(shownTasks(sources, filter, search).map((entry) => entry.id)).toEqual(expected)
  })

  it('keeps cancelled items out except where only completed ones are asked for', () => {
    const cancelledDone = item('x', { status: 'cancelled' })
    expect(shownTasks({ records: [cancelledDone], today: [], upcoming: [] }, 'all', '')).toEqual([])
  })
})

describe('calendarDays', () => {
  it.each([
    // 1 May 2024 is a Wednesday.
    [new Date(2024, 4, 1), '2024-04-29', '2024-06-09'],
    // A month that starts on a Monday begins with its own first day.
    [new Date(2024, 6, 15), '2024-07-01', '2024-08-11'],
    // One that starts on a Sunday shows six days of the month before.
    [new Date(2024, 8, 30), '2024-08-26', '2024-10-06'],
  ])('the grid of %s runs from %s to %s', (month, first, last) => {
    const days = calendarDays(month)
    expect(days).toHaveLength(42)
    expect(isoDate(days[0])).toBe(first)
    expect(isoDate(days[41])).toBe(last)
    expect(days.every((day) => day.getHours() === 0 && day.getMinutes() === 0)).toBe(true)
  })
})

describe('itemsOnDay', () => {
  it('takes the items that start on the local date, any status, in record order', () => {
    const records = [
      item('b', { startAt: local(2024, 5, 14, 18) }),
      item('before', { startAt: local(2024, 5, 13, 23, 59) }),
      item('a', { startAt: local(2024, 5, 14, 0, 0), status: 'completed' }),
      item('next-midnight', { startAt: local(2024, 5, 15, 0, 0) }),
      item('due-only', { dueAt: local(2024, 5, 14, 9) }),
    ]
    expect(itemsOnDay(records, new Date(2024, 4, 14)).map((entry) => entry.id)).toEqual(['b', 'a'])
  })
})

describe('yearChoices', () => {
  it('offers 21 years centred on the current one', () => {
    const years = yearChoices(2024)
    expect(years).toHaveLength(21)
    expect([years[0], years[10], years[20]]).toEqual([2014, 2024, 2034])
  })
})
