import { describe, expect, it, vi } from 'vitest'
import type { WorkItem } from '../data/itemsRepository'
import {
  composeItem,
  DATE_INVALID,
  DATE_MISSING,
  initialForm,
  isKeptLead,
  readStart,
  TIME_INVALID,
  TIME_MISSING,
  TIME_SKIPPED,
  type ItemForm,
} from './itemForm'

// A zone with a daylight-saving change, so skipped local times can be tried.
vi.stubEnv('TZ', 'America/New_York')

const local = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime()

function item(fields: Partial<WorkItem>): WorkItem {
  return {
    id: 'i1',
    itemType: 'task',
    title: '写周报',
    notes: null,
    startAt: null,
    endAt: null,
    dueAt: null,
    allDay: false,
    timezone: 'America/New_York',
    priority: 'medium',
    status: 'pending',
    completedAt: null,
    reminderAt: null,
    recurrenceRule: 'none',
    createdAt: 0,
    updatedAt: 0,
    ...fields,
  }
}

describe('readStart', () => {
  it.each([
    ['2024-05-14', '09:30:15', local(2024, 5, 14, 9, 30, 15)],
    ['2024-05-14', '09:30', local(2024, 5, 14, 9, 30, 0)],
    ['2024-02-29', '23:59:59', local(2024, 2, 29, 23, 59, 59)],
    ['2024-12-31', '00:00:00', local(2024, 12, 31)],
    // Kept as the year it says, not moved into the 1900s.
    ['0099-01-01', '08:00', new Date(new Date(2000, 0, 1, 8).setFullYear(99, 0, 1)).getTime()],
    // The hour that repeats when the clocks go back: its first occurrence.
    ['2024-11-03', '01:30', local(2024, 11, 3, 1, 30)],
    [' 2024-05-14 ', ' 09:30 ', local(2024, 5, 14, 9, 30)],
  ])('%s %s is a local moment', (date, time, expected) => {
    expect(readStart(date, time)).toEqual({ ok: true, startAt: expected })
  })

  it.each([
    ['', '09:00', 'date', DATE_MISSING],
    ['2024-02-30', '09:00', 'date', DATE_INVALID],
    ['2023-02-29', '09:00', 'date', DATE_INVALID],
    ['2024-13-01', '09:00', 'date', DATE_INVALID],
    ['2024-00-10', '09:00', 'date', DATE_INVALID],
    ['2024-04-31', '09:00', 'date', DATE_INVALID],
    ['0000-01-01', '09:00', 'date', DATE_INVALID],
    ['2024-5-14', '09:00', 'date', DATE_INVALID],
    ['20240-05-14', '09:00', 'date', DATE_INVALID],
    ['2024/05/14', '09:00', 'date', DATE_INVALID],
    ['2024-05-14T09:00', '09:00', 'date', DATE_INVALID],
    ['2024-05-14', '', 'time', TIME_MISSING],
    ['2024-05-14', '24:00', 'time', TIME_INVALID],
    ['2024-05-14', '23:60', 'time', TIME_INVALID],
    ['2024-05-14', '23:59:60', 'time', TIME_INVALID],
    ['2024-05-14', '9:30', 'time', TIME_INVALID],
    ['2024-05-14', '09:30:00.500', 'time', TIME_INVALID],
    ['2024-05-14', '09:30 PM', 'time', TIME_INVALID],
    ['2024-05-14', '０９:３０', 'time', TIME_INVALID],
    // The clocks jump from 02:00 to 03:00 on this day: 02:30 never happens.
    ['2024-03-10', '02:30', 'time', TIME_SKIPPED],
  ])('%j %j is refused on the %s field', (date, time, field, message) => {
    expect(readStart(date, time)).toEqual({ ok: false, field, message })
  })
})

describe('initialForm', () => {
  const now = local(2024, 5, 14, 15, 20)

  it('gives a new item opened on a calendar day 09:00:00 that day, medium, task, 10 minutes before', () => {
    expect(initialForm(null, '2024-06-02', now)).toEqual({
      title: '',
      notes: '',
      date: '2024-06-02',
      time: '09:00:00',
      priority: 'medium',
      itemType: 'task',
      lead: '10',
      recurrence: 'none',
    })
    expect(initialForm(undefined, undefined, now).date).toBe('2024-05-14')
  })

  it.each([
    ['a reminder 7 minutes before', local(2024, 5, 20, 10, 0) - 7 * 60_000, '7', true],
    ['a reminder 10 minutes before', local(2024, 5, 20, 10, 0) - 10 * 60_000, '10', false],
    ['a reminder after the start', local(2024, 5, 20, 10, 3), '-3', true],
    ['a delivered reminder', null, 'none', false],
  ])('an edited item with %s has the lead %s', (_case, reminderAt, lead, kept) => {
    const form = initialForm(
      item({ startAt: local(2024, 5, 20, 10, 0, 5) - 5_000, reminderAt, notes: '带上数据', priority: 'high' }),
      '2024-06-02',
      now,
    )
    expect(form).toMatchObject({ date: '2024-05-20', time: '10:00:00', lead, notes: '带上数据', priority: 'high' })
    expect(isKeptLead(form.lead)).toBe(kept)
  })

  it('shows the start with its seconds', () => {
    expect(initialForm(item({ startAt: local(2024, 1, 2, 7, 8, 9) }), undefined, now)).toMatchObject({
      date: '2024-01-02',
      time: '07:08:09',
    })
  })
})

describe('composeItem', () => {
  const base: ItemForm = {
    title: '  周会 ',
    notes: ' 议程 ',
    date: '2024-05-14',
    time: '09:30',
    priority: 'high',
    itemType: 'event',
    lead: '10',
    recurrence: 'weekly',
  }
  const start = local(2024, 5, 14, 9, 30)

  it.each([
    ['none', null],
    ['0', start],
    ['60', start - 3_600_000],
    ['7', start - 7 * 60_000],
    ['-3', start + 3 * 60_000],
  ])('lead %s gives the reminder time', (lead, reminderAt) => {
    expect(composeItem({ ...base, lead })).toEqual({
      title: '  周会 ',
      notes: ' 议程 ',
      startAt: start,
      priority: 'high',
      itemType: 'event',
      reminderAt,
      recurrenceRule: 'weekly',
    })
  })

  it.each([
    ['a title of spaces', { title: '   ' }],
    ['an empty date', { date: '' }],
    ['an empty time', { time: '' }],
    ['a day the month does not have', { date: '2024-06-31' }],
    ['a time past midnight', { time: '24:00:00' }],
  ])('cannot save %s', (_case, change) => {
    expect(composeItem({ ...base, ...change })).toBeNull()
  })
})
