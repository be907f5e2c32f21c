import { focusSessionsRepository } from '../data/focusSessionsRepository'
import { itemsRepository, type Priority } from '../data/itemsRepository'
import { credentialProfilesRepository } from '../data/credentialProfilesRepository'
import { launcherCategoriesRepository } from '../data/launcherCategoriesRepository'
import { launchTargetsRepository } from '../data/launchTargetsRepository'

/** The ids of every record the sample loader made, in creation order. */
export interface SampleManifest {
  itemIds: string[]
  sessionIds: string[]
  categoryIds: string[]
  targetIds: string[]
}

export const SAMPLE_MANIFEST_KEY = 'quillharbor.sample-data.v1'
export const SAMPLE_REFUSED_TEXT = '当前已经有使用数据。为避免混入真实记录，只能在空白工位中加载示例。'

const DAY_MS = 86_400_000

/** Today's local date at hour:minute, plus whole fixed-length days. */
export function sampleTime(dayOffset: number, hour: number, minute = 0, now: Date = new Date()): number {
  const at = new Date(now.getFullYear(), now.getMonth(), now.getDate(), hour, minute, 0, 0)
  return at.getTime() + dayOffset * DAY_MS
}

interface SampleItem {
  title: string
  notes: string
  day: number
  hour: number
  minute: number
  priority: Priority
  completed: boolean
}

export const sampleItems: readonly SampleItem[] = [
  { title: '整理今天最重要的三件事', notes: '先明确结果，再开始处理消息。', day: -3, hour: 9, minute: 10, priority: 'high', completed: true },
  { title: '完成方案初稿', notes: '示例事项，可以编辑、完成或删除。', day: -2, hour: 10, minute: 0, priority: 'high', completed: true },
  { title: '复盘本周进展', notes: '完成事项和专注记录会自动进入效率报告。', day: -1, hour: 16, minute: 0, priority: 'medium', completed: true },
  { title: '处理今天的核心任务', notes: '这是待处理的示例，试试完成它。', day: 0, hour: 10, minute: 0, priority: 'high', completed: false },
  { title: '准备下周工作清单', notes: '未来安排会同步显示在日历和首页。', day: 2, hour: 9, minute: 30, priority: 'medium', completed: false },
]

export const sampleSessions: readonly { day: number; minutes: number; focusTitle: string }[] = [
  { day: -3, minutes: 25, focusTitle: '整理工作清单' },
  { day: -2, minutes: 45, focusTitle: '完成方案初稿' },
  { day: -1, minutes: 30, focusTitle: '复盘与收尾' },
]

export const SAMPLE_CATEGORY_NAME = '示例 · 工作入口'
export const SAMPLE_SITE_ADDRESS = 'https://example.com/'
export const sampleSiteNames: readonly string[] = ['团队文档（示例）', '项目看板（示例）']

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((id): id is string => typeof id === 'string') : []
}

/**
 * The stored manifest, or null without one. A stored value of the wrong shape
 * must not keep the workspace "on" with every clear failing: anything but an
 * object counts as absent, and a list that is missing counts as empty.
 */
export function readSampleManifest(): SampleManifest | null {
  const stored = localStorage.getItem(SAMPLE_MANIFEST_KEY)
  if (stored === null) {
    return null
  }
  let parsed: unknown
  try {
    parsed = JSON.parse(stored)
  } catch {
    return null
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
    return null
  }
  const fields = parsed as Record<string, unknown>
  return {
    itemIds: strings(fields.itemIds),
    sessionIds: strings(fields.sessionIds),
    categoryIds: strings(fields.categoryIds),
    targetIds: strings(fields.targetIds),
  }
}

function writeManifest(manifest: SampleManifest): void {
  localStorage.setItem(SAMPLE_MANIFEST_KEY, JSON.stringify(manifest))
}

async function removeAll(ids: string[], remove: (id: string) => Promise<void>): Promise<void> {
  await Promise.all(ids.map((id) => remove(id)))
}

async function disable(): Promise<boolean> {
  const manifest = readSampleManifest()
  if (manifest === null) {
    return false
  }

  await removeAll(manifest.sessionIds, (id) => focusSessionsRepository.remove(id))

  // An entry that holds the user's accounts has become the user's own.
  const accounts = await Promise.all(manifest.targetIds.map((id) => credentialProfilesRepository.list(id)))
  await removeAll(
    manifest.targetIds.filter((_id, index) => accounts[index].length === 0),
    (id) => launchTargetsRepository.remove(id),
  )

  // Every listed item goes, edited or not: whether one was edited cannot be told from its
  // times once the clock or the time zone has moved, and a kept one could never be cleared.
  await removeAll(manifest.itemIds, (id) => itemsRepository.remove(id))

  // A category the user made under a sample one would go with its parent.
  const sampleCategoryIds = new Set(manifest.categoryIds)
  const userChildren = (await launcherCategoriesRepository.list()).filter(
    (category) =>
      category.parentId !== null && sampleCategoryIds.has(category.parentId) && !sampleCategoryIds.has(category.id),
  )
  await removeAll(
    userChildren.map((category) => category.id),
    (id) => launcherCategoriesRepository.moveToFirstLevel(id),
  )
  await removeAll(manifest.categoryIds, (id) => launcherCategoriesRepository.remove(id))

  localStorage.removeItem(SAMPLE_MANIFEST_KEY)
  return true
}

async function canEnable(): Promise<boolean> {
  const [items, sessions, targets] = await Promise.all([
    itemsRepository.list(),
    focusSessionsRepository.since(0),
    launchTargetsRepository.list(),
  ])
  return items.length === 0 && sessions.length === 0 && targets.length === 0
}

async function createRecords(manifest: SampleManifest): Promise<void> {
  for (const sample of sampleItems) {
    const item = await itemsRepository.create({
      title: sample.title,
      notes: sample.notes,
      startAt: sampleTime(sample.day, sample.hour, sample.minute),
      priority: sample.priority,
      reminderAt: null,
      recurrenceRule: 'none',
    })
    manifest.itemIds.push(item.id)
    writeManifest(manifest)
    if (sample.completed) {
      await itemsRepository.setCompleted(item.id, true)
    }
  }

  for (const sample of sampleSessions) {
    const seconds = sample.minutes * 60
    const endedAt = sampleTime(sample.day, 15, 0)
    const session = await focusSessionsRepository.complete({
      itemId: null,
      focusTitle: sample.focusTitle,
      plannedSeconds: seconds,
      actualSeconds: seconds,
      startedAt: endedAt - seconds * 1_000,
      endedAt,
    })
    manifest.sessionIds.push(session.id)
    writeManifest(manifest)
  }

  const category = await launcherCategoriesRepository.create(SAMPLE_CATEGORY_NAME, null)
  manifest.categoryIds.push(category.id)
  writeManifest(manifest)

  for (const name of sampleSiteNames) {
    const target = await launchTargetsRepository.create({
      targetType: 'site',
      name,
      target: SAMPLE_SITE_ADDRESS,
      categoryId: category.id,
    })
    manifest.targetIds.push(target.id)
    writeManifest(manifest)
  }
}

let loading: Promise<SampleManifest> | null = null

async function enable(): Promise<SampleManifest> {
  const existing = readSampleManifest()
  if (existing !== null) {
    return existing
  }
  if (!(await canEnable())) {
    throw new Error(SAMPLE_REFUSED_TEXT)
  }
  const manifest: SampleManifest = { itemIds: [], sessionIds: [], categoryIds: [], targetIds: [] }
  writeManifest(manifest)
  try {
    await createRecords(manifest)
  } catch (failure) {
    // The manifest names everything made so far, so the clear takes exactly that back.
    await disable().catch(() => {})
    throw failure
  }
  return manifest
}

/** The small, clearly marked sample workspace that can be taken away again. */
export const sampleDataService = {
  async isEnabled(): Promise<boolean> {
    return readSampleManifest() !== null
  },

  /** Only an empty workspace takes the sample: no item, no focus session, no launcher entry. */
  canEnable,

  /**
   * Loads the sample and answers its manifest; a second call answers the same
   * manifest, also while the first is still loading (a double click must not
   * load it twice).
   */
  enable(): Promise<SampleManifest> {
    if (loading === null) {
      loading = enable().finally(() => {
        loading = null
      })
    }
    return loading
  },

  /** Takes the sample away; false when there was none. The user's own records stay. */
  disable,
}
