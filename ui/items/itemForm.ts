// The item editor's form: what it starts with, how its date and time are read,
// and the input it hands to the page when saved.
import type { WorkItem, WorkItemInput } from '../data/itemsRepository'
import { isoDate, isoTime } from './itemFormat'

export type Priority = WorkItem['priority']
export type ItemType = WorkItem['itemType']
export type Rule = WorkItem['recurrenceRule']

export const TITLE_MAX_LENGTH = 120
export const NOTES_MAX_LENGTH = 500
export const DEFAULT_TIME = '09:00:00'
const MINUTE_MS = 60_000

export interface ItemForm {
  title: string
  notes: string
  /** YYYY-MM-DD, the local date of the start. */
  date: string
  /** HH:MM:SS, or HH:MM as the native field may give it. */
  time: string
  priority: Priority
  itemType: ItemType
  /** "none", or whole minutes before the start. */
  lead: string
  recurrence: Rule
}

/** What the editor emits: the input without an id; the page adds one when editing. */
export type ComposedItem = Omit<WorkItemInput, 'id'> & {
  title: string
  notes: string
  startAt: number
  priority: Priority
  itemType: ItemType
  reminderAt: number | null
  recurrenceRule: Rule
}

export const leadOptions: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'none', label: '不提醒' },
  { value: '0', label: '开始时' },
  { value: '5', label: '提前 5 分钟' },
  { value: '10', label: '提前 10 分钟' },
  { value: '30', label: '提前 30 分钟' },
  { value: '60', label: '提前 1 小时' },
]
export const KEPT_LEAD_LABEL = '保留当前提醒时间'

export const repeatOptions: ReadonlyArray<{ value: Rule; label: string; hint: string }> = [
  { value: 'none', label: '不重复', hint: '只在上面的日期和时间出现一次。' },
  { value: 'daily', label: '每天', hint: '完成本次后，自动生成第二天同一时间的安排。' },
  { value: 'weekdays', label: '每个工作日', hint: '完成本次后，自动生成下一个工作日同一时间的安排。' },
  { value: 'weekly', label: '每周', hint: '完成本次后，自动生成下周同一星期、同一时间的安排。' },
  { value: 'monthly', label: '每月', hint: '完成本次后，自动生成下个月同一日期、同一时间的安排。' },
]

export const priorityOptions: ReadonlyArray<{ value: Priority; label: string }> = [
  { value: 'low', label: '稍后' },
  { value: 'medium', label: '普通' },
  { value: 'high', label: '重要' },
]

export const typeOptions: ReadonlyArray<{ value: ItemType; label: string }> = [
  { value: 'task', label: '待办' },
  { value: 'event', label: '日程' },
]

/** The form for an opening of the editor: the edited item's values, or a new item's defaults. */
export function initialForm(item: WorkItem | null | undefined, initialDate?: string, now: number = Date.now()): ItemForm {
  const start = item?.startAt ?? null
  let lead: string
  if (item && item.reminderAt != null && item.startAt != null) {
    // May be negative: a reminder set after the start keeps its distance.
    lead = String(Math.round((item.startAt - item.reminderAt) / MINUTE_MS))
  } else {
    lead = item ? 'none' : '10'
  }
  return {
    title: item?.title ?? '',
    notes: item?.notes ?? '',
    date: start != null ? isoDate(start) : initialDate || isoDate(now),
    time: start != null ? isoTime(start) : DEFAULT_TIME,
    priority: item?.priority ?? 'medium',
    itemType: item?.itemType ?? 'task',
    lead,
    recurrence: item?.recurrenceRule ?? 'none',
  }
}

/** Whether the lead is one the reminder select does not offer, so it needs its own option. */
export function isKeptLead(lead: string): boolean {
  return !leadOptions.some((option) => option.value === lead)
}

const DATE_PATTERN = /^(\d{4})-(\d{2})-(\d{2})$/
const TIME_PATTERN = /^(\d{2}):(\d{2})(?::(\d{2}))?$/

export const DATE_MISSING = '请选择日期。'
export const DATE_INVALID = '日期无效，请选择一个真实存在的日期（年-月-日）。'
export const TIME_MISSING = '请选择时间。'
export const TIME_INVALID = '时间无效，请填写 00:00:00 到 23:59:59 之间的时间。'
export const TIME_SKIPPED = '这个时间在本地时区并不存在（时钟在此时拨快），请换一个时间。'

export type StartReading = { ok: true; startAt: number } | { ok: false; field: 'date' | 'time'; message: string }

function daysInMonth(year: number, month: number): number {
  const last = new Date(2000, 0, 1)
  last.setFullYear(year, month, 0)
  return last.getDate()
}

/**
 * Reads the date and time fields as one local moment. Only what the native
 * fields can hold counts: a four-digit year, a day the month has, hours up to
 * 23, and a local time the clock actually shows that day. The platform's own
 * date parser would roll 2024-02-30 into March or read 24:00 as midnight of
 * the next day; here such values are refused.
 */
export function readStart(date: string, time: string): StartReading {
  const dateText = date.trim()
  const timeText = time.trim()
  if (dateText === '') {
    return { ok: false, field: 'date', message: DATE_MISSING }
  }
  const dateMatch = DATE_PATTERN.exec(dateText)
  if (!dateMatch) {
    return { ok: false, field: 'date', message: DATE_INVALID }
  }
  const [year, month, day] = dateMatch.slice(1, 4).map(Number)
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
    return { ok: false, field: 'date', message: DATE_INVALID }
  }
  if (timeText === '') {
    return { ok: false, field: 'time', message: TIME_MISSING }
  }
  const timeMatch = TIME_PATTERN.exec(timeText)
  if (!timeMatch) {
    return { ok: false, field: 'time', message: TIME_INVALID }
  }
  const hour = Number(timeMatch[1])
  const minute = Number(timeMatch[2])
  const second = timeMatch[3] === undefined ? 0 : Number(timeMatch[3])
  if (hour > 23 || minute > 59 || second > 59) {
    return { ok: false, field: 'time', message: TIME_INVALID }
  }
  const moment = new Date(2000, 0, 1, 0, 0, 0, 0)
  // setFullYear keeps years below 100 as they are instead of adding 1900.
  moment.setFullYear(year, month - 1, day)
  moment.setHours(hour, minute, second, 0)
  const startAt = moment.getTime()
  if (
    !Number.isFinite(startAt) ||
    moment.getFullYear() !== year ||
    moment.getMonth() !== month - 1 ||
    moment.getDate() !== day ||
    moment.getHours() !== hour ||
    moment.getMinutes() !== minute ||
    moment.getSeconds() !== second
  ) {
    return { ok: false, field: 'time', message: TIME_SKIPPED }
  }
  return { ok: true, startAt }
}

/** The input for a save, or null while the form cannot be saved. */
export function composeItem(form: ItemForm): ComposedItem | null {
  if (form.title.trim() === '') {
    return null
  }
  const start = readStart(form.date, form.time)
  if (!start.ok) {
    return null
  }
  let reminderAt: number | null = null
  if (form.lead !== 'none') {
    const lead = Number(form.lead)
    if (!Number.isInteger(lead)) {
      return null
    }
    reminderAt = start.startAt - lead * MINUTE_MS
  }
  return {
    title: form.title,
    notes: form.notes,
    startAt: start.startAt,
    priority: form.priority,
    itemType: form.itemType,
    reminderAt,
    recurrenceRule: form.recurrence,
  }
}
