import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { focusSessionsRepository } from '../data/focusSessionsRepository'
import { itemsRepository } from '../data/itemsRepository'
import { installSqliteService } from '../testing/sqliteService'
import { SAMPLE_MANIFEST_KEY, SAMPLE_REFUSED_TEXT, readSampleManifest, sampleDataService, sampleTime } from './sampleData'
import { credentialProfilesRepository } from '../data/credentialProfilesRepository'
import { launcherCategoriesRepository as sampleCategories } from '../data/launcherCategoriesRepository'
import { launchTargetsRepository as sampleTargets } from '../data/launchTargetsRepository'

// A Wednesday, late morning.
const NOW = new Date(2025, 4, 14, 11, 20)

let sql: ReturnType<typeof installSqliteService>

function count(table: string): number {
  return sql.rows<{ n: number }>(`SELECT COUNT(*) AS n FROM ${table}`)[0].n
}

function totals() {
  return {
    items: count('items'),
    sessions: count('pomodoro_sessions'),
    categories: count('launcher_categories'),
    targets: count('launch_targets'),
  }
}

const EMPTY = { items: 0, sessions: 0, categories: 0, targets: 0 }
const FULL = { items: 5, sessions: 3, categories: 1, targets: 2 }

beforeEach(() => {
  vi.useFakeTimers({ now: NOW })
  localStorage.clear()
  sql = installSqliteService()
})
afterEach(() => {
  vi.useRealTimers()
  sql.db.close()
})

describe('sampleTime', () => {
  it('counts fixed days from today at the given time', () => {
    expect(new Date(sampleTime(-3, 9, 10))).toEqual(new Date(2025, 4, 11, 9, 10))
    expect(new Date(sampleTime(2, 9, 30))).toEqual(new Date(2025, 4, 16, 9, 30))
    expect(new Date(sampleTime(0, 15))).toEqual(new Date(2025, 4, 14, 15, 0))
  })
})

describe('enable', () => {
  it('loads the sample records of a Wednesday and lists them in the manifest', async () => {
    const manifest = await sampleDataService.enable()

    const items = sql.rows<{ id: string; title: string; start_at: number; due_at: number; priority: string; status: string; completed_at: number | null }>(
      'SELECT id, title, start_at, due_at, priority, status, completed_at FROM items ORDER BY start_at',
    )
    expect(items.map((item) => [item.title, new Date(item.start_at).getDay(), item.priority, item.status])).toEqual([
      ['整理今天最重要的三件事', 0, 'high', 'completed'],
      ['完成方案初稿', 1, 'high', 'completed'],
      ['复盘本周进展', 2, 'medium', 'completed'],
      ['处理今天的核心任务', 3, 'high', 'pending'],
      ['准备下周工作清单', 5, 'medium', 'pending'],
    ])
    expect(new Date(items[0].start_at)).toEqual(new Date(2025, 4, 11, 9, 10))
    expect(new Date(items[4].start_at)).toEqual(new Date(2025, 4, 16, 9, 30))
    expect(items.every((item) => item.due_at === item.start_at)).toBe(true)
    // Completed at the moment of loading, not on their day.
    expect(items.filter((item) => item.completed_at !== null).map((item) => item.completed_at)).toEqual([
      NOW.getTime(),
      NOW.getTime(),
      NOW.getTime(),
    ])

    const sessions = await focusSessionsRepository.since(0)
    expect(sessions.reduce((sum, session) => sum + session.actualSeconds, 0)).toBe(100 * 60)
    expect(sessions.map((session) => [session.focusTitle, new Date(session.startedAt).getHours(), new Date(session.startedAt).getMinutes()])).toEqual([
      ['复盘与收尾', 14, 30],
      ['完成方案初稿', 14, 15],
      ['整理工作清单', 14, 35],
    ])

    const [category] = await sampleCategories.list()
    expect(category).toMatchObject({ name: '示例 · 工作入口', parentId: null })
    const targets = await sampleTargets.list()
    const inManifestOrder = manifest.targetIds.map((id) => targets.find((target) => target.id === id)!)
    expect(inManifestOrder.map((target) => [target.name, target.target, target.targetType, target.categoryId, target.faviconUrl])).toEqual([
      ['团队文档（示例）', 'https://example.com/', 'site', category.id, 'https://example.com/favicon.ico'],
      ['项目看板（示例）', 'https://example.com/', 'site', category.id, 'https://example.com/favicon.ico'],
    ])

    expect(manifest.itemIds).toHaveLength(5)
    expect(new Set(manifest.itemIds)).toEqual(new Set(items.map((item) => item.id)))
    expect(manifest.sessionIds).toHaveLength(3)
    expect(manifest.categoryIds).toEqual([category.id])
    expect(targets).toHaveLength(2)
    expect(readSampleManifest()).toEqual(manifest)
    expect(await sampleDataService.isEnabled()).toBe(true)
  })

  it('loads once when asked twice at the same moment', async () => {
    const [first, second] = await Promise.all([sampleDataService.enable(), sampleDataService.enable()])
    expect(second).toEqual(first)
    expect(totals()).toEqual(FULL)
  })

  it('answers the same manifest a second time and creates nothing', async () => {
    const first = await sampleDataService.enable()
    await expect(sampleDataService.enable()).resolves.toEqual(first)
    expect(totals()).toEqual(FULL)
  })

  it.each([
    ['one item', () => itemsRepository.create({ title: '我的事', startAt: null, priority: 'low' }), false],
    [
      'one focus session',
      () => focusSessionsRepository.complete({ itemId: null, focusTitle: null, plannedSeconds: 60, actualSeconds: 60, startedAt: 0, endedAt: 60_000 }),
      false,
    ],
    ['one launcher entry', () => sampleTargets.create({ targetType: 'site', name: '我的站', target: 'https://example.org/', categoryId: null }), false],
    ['only a launcher category', () => sampleCategories.create('我的分类'), true],
  ])('on a workspace with %s', async (_label, arrange, proceeds) => {
    await arrange()
    expect(await sampleDataService.canEnable()).toBe(proceeds)
    if (proceeds) {
      await sampleDataService.enable()
      expect(count('items')).toBe(5)
    } else {
      await expect(sampleDataService.enable()).rejects.toThrow(new Error(SAMPLE_REFUSED_TEXT))
      expect(localStorage.getItem(SAMPLE_MANIFEST_KEY)).toBeNull()
    }
  })

  it('takes back exactly what it made when the second site fails', async () => {
    await sampleCategories.create('我的分类')
    let sites = 0
    sql.failWhen((call) => call.query.startsWith('INSERT INTO launch_targets') && ++sites === 2)

    await expect(sampleDataService.enable()).rejects.toBe('database error: disk I/O error (code 10)')
    sql.failWhen(undefined)

    expect(totals()).toEqual({ ...EMPTY, categories: 1 })
    expect((await sampleCategories.list())[0].name).toBe('我的分类')
    expect(localStorage.getItem(SAMPLE_MANIFEST_KEY)).toBeNull()
    expect(await sampleDataService.isEnabled()).toBe(false)
  })
})

describe('disable', () => {
  it('answers false without a manifest and changes nothing', async () => {
    await itemsRepository.create({ title: '我的事', startAt: null, priority: 'low' })
    await expect(sampleDataService.disable()).resolves.toBe(false)
    expect(count('items')).toBe(1)
  })

  it('removes the sample and keeps every record the user made or took over', async () => {
    const manifest = await sampleDataService.enable()
    const [sampleCategoryId] = manifest.categoryIds
    const [firstSite, secondSite] = manifest.targetIds

    // Made by the user meanwhile.
    const ownItem = await itemsRepository.create({ title: '我的事', startAt: null, priority: 'low' })
    const ownSession = await focusSessionsRepository.complete({
      itemId: null,
      focusTitle: '我的专注',
      plannedSeconds: 600,
      actualSeconds: 600,
      startedAt: NOW.getTime() - 600_000,
      endedAt: NOW.getTime(),
    })
    const child = await sampleCategories.create('我的子分类', sampleCategoryId)
    const ownSite = await sampleTargets.create({ targetType: 'site', name: '我的站', target: 'https://example.org/', categoryId: child.id })
    // A sample site that now holds one of the user's accounts.
    await credentialProfilesRepository.create(secondSite, '工作号')
    // A sample item the user rewrote, and one the user only completed: both are still samples.
    vi.setSystemTime(NOW.getTime() + 60_000)
    const [first, , , fourth] = manifest.itemIds
    await itemsRepository.update({ id: first, title: '整理我自己的三件事', startAt: sampleTime(-3, 9, 10), priority: 'high' })
    await itemsRepository.setCompleted(fourth, true)

    await expect(sampleDataService.disable()).resolves.toBe(true)

    expect(sql.rows<{ id: string }>('SELECT id FROM items').map((row) => row.id)).toEqual([ownItem.id])
    expect((await focusSessionsRepository.since(0)).map((session) => session.id)).toEqual([ownSession.id])
    expect(await sampleCategories.list()).toEqual([expect.objectContaining({ id: child.id, parentId: null })])
    const targets = await sampleTargets.list()
    expect(targets.map((target) => [target.id, target.categoryId]).sort()).toEqual(
      [
        [ownSite.id, child.id],
        [secondSite, null],
      ].sort(),
    )
    expect(targets.some((target) => target.id === firstSite)).toBe(false)
    expect(await sampleDataService.isEnabled()).toBe(false)
  })

  it.each([
    ['after a move to another time zone', 'Asia/Shanghai', 'America/New_York', 0],
    ['after a move east across the date line', 'America/Los_Angeles', 'Pacific/Auckland', 0],
    ['a day later in another time zone', 'Europe/Berlin', 'Asia/Tokyo', 86_400_000],
    ['loaded just before midnight, cleared after it elsewhere', 'Europe/London', 'Asia/Kolkata', 60_000],
  ])('clears every sample item %s', async (_label, loadedIn, clearedIn, later) => {
    vi.stubEnv('TZ', loadedIn)
    vi.setSystemTime(new Date(2025, 4, 14, 23, 59, 30))
    await sampleDataService.enable()
    expect(totals()).toEqual(FULL)

    vi.stubEnv('TZ', clearedIn)
    vi.setSystemTime(Date.now() + later)
    try {
      await expect(sampleDataService.disable()).resolves.toBe(true)
    } finally {
      vi.unstubAllEnvs()
    }

    expect(totals()).toEqual(EMPTY)
    expect(await sampleDataService.isEnabled()).toBe(false)
  })

  it('keeps the manifest when a removal fails, so a later clear can finish', async () => {
    await sampleDataService.enable()
    sql.failWhen((call) => call.query.startsWith('DELETE FROM items'))
    await expect(sampleDataService.disable()).rejects.toBe('database error: disk I/O error (code 10)')
    expect(await sampleDataService.isEnabled()).toBe(true)
    sql.failWhen(undefined)
    await expect(sampleDataService.disable()).resolves.toBe(true)
    expect(totals()).toEqual(EMPTY)
  })
})

describe('a stored manifest of the wrong shape', () => {
  it.each([
    ['not JSON', '{', null],
    ['a number', '42', null],
    ['a list', '[1, 2]', null],
    ['an empty object', '{}', { itemIds: [], sessionIds: [], categoryIds: [], targetIds: [] }],
    [
      'lists of the wrong kind',
      '{"itemIds": 5, "sessionIds": ["s1", 7], "targetIds": null}',
      { itemIds: [], sessionIds: ['s1'], categoryIds: [], targetIds: [] },
    ],
  ])('reads %s safely and never sticks', async (_label, stored, expected) => {
    localStorage.setItem(SAMPLE_MANIFEST_KEY, stored)
    expect(readSampleManifest()).toEqual(expected)
    await expect(sampleDataService.disable()).resolves.toBe(expected !== null)
    if (expected !== null) {
      expect(localStorage.getItem(SAMPLE_MANIFEST_KEY)).toBeNull()
    }
  })
})

describe('in browser preview mode', () => {
  beforeEach(() => {
    vi.unstubAllGlobals()
    localStorage.clear()
  })

  it('loads and clears through the preview records and keeps the user\'s own', async () => {
    const manifest = await sampleDataService.enable()
    expect((await itemsRepository.list()).map((item) => item.title)).toContain('处理今天的核心任务')
    const child = await sampleCategories.create('我的子分类', manifest.categoryIds[0])
    const own = await itemsRepository.create({ title: '我的事', startAt: null, priority: 'low' })
    await credentialProfilesRepository.create(manifest.targetIds[0], '工作号')

    await expect(sampleDataService.disable()).resolves.toBe(true)

    expect((await itemsRepository.list()).map((item) => item.id)).toEqual([own.id])
    expect(await focusSessionsRepository.since(0)).toEqual([])
    expect(await sampleCategories.list()).toEqual([expect.objectContaining({ id: child.id, parentId: null })])
    expect((await sampleTargets.list()).map((target) => target.id)).toEqual([manifest.targetIds[0]])
  })
})
