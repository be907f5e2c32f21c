import { describe, expect, it } from 'vitest'
import { rowToItem, type ItemRow } from './itemsStatements'

// A row as the list statement answers it: every column of `items` and the reminder subquery.
const row = (overrides: ItemRow = {}): ItemRow => ({
  id: 'a1',
  item_type: 'task',
  title: '写周报',
  notes: '先列提纲',
  start_at: 1_747_180_800_000,
  end_at: null,
  due_at: 1_747_180_800_000,
  all_day: 0,
  timezone: 'Asia/Shanghai',
  priority: 'high',
  status: 'pending',
  recurrence_rule: 'weekly',
  completed_at: null,
  created_at: 1_747_000_000_000,
  updated_at: 1_747_000_100_000,
  reminder_at: 1_747_180_200_000,
  ...overrides,
})

describe('rowToItem', () => {
  it('names every column in the page\'s words and keeps the values as stored', () => {
    expect(rowToItem(row())).toStrictEqual({
      id: 'a1',
      itemType: 'task',
      title: '写周报',
      notes: '先列提纲',
      startAt: 1_747_180_800_000,
      endAt: null,
      dueAt: 1_747_180_800_000,
      allDay: false,
      timezone: 'Asia/Shanghai',
      priority: 'high',
      status: 'pending',
      completedAt: null,
      reminderAt: 1_747_180_200_000,
      recurrenceRule: 'weekly',
      createdAt: 1_747_000_000_000,
      updatedAt: 1_747_000_100_000,
    })
  })

  it.each<[string, ItemRow, Record<string, unknown>]>([
    ['an undated item without notes, reminder or rule', { start_at: null, due_at: null, notes: null, reminder_at: null, recurrence_rule: null },
      { startAt: null, dueAt: null, notes: null, reminderAt: null, recurrenceRule: 'none' }],
    ['an all-day event', { item_type: 'event', all_day: 1, due_at: null, end_at: 1_747_267_200_000 },
      { itemType: 'event', allDay: true, dueAt: null, endAt: 1_747_267_200_000 }],
    ['any non-zero flag', { all_day: 2 }, { allDay: true }],
    ['a NULL flag', { all_day: null }, { allDay: false }],
    ['another time zone, untouched', { timezone: 'America/St_Johns' }, { timezone: 'America/St_Johns', startAt: 1_747_180_800_000 }],
    ['a completed item', { status: 'completed', completed_at: 1_747_181_000_000 }, { status: 'completed', completedAt: 1_747_181_000_000 }],
    // A value written by a later version is passed on, not mistaken for another.
    ['a status this page does not know', { status: 'archived' }, { status: 'archived' }],
  ])('%s', (_label, overrides, expected) => {
    expect(rowToItem(row(overrides))).toMatchObject(expected)
  })
})
