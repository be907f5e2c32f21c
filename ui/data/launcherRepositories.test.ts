import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installSqliteService } from '../testing/sqliteService'

const T0 = new Date(2025, 4, 14, 8, 0).getTime()

let sql: ReturnType<typeof installSqliteService>
let targets: typeof import('./launchTargetsRepository')
let categories: typeof import('./launcherCategoriesRepository')
let browsers: typeof import('./browserProfilesRepository')
let accounts: typeof import('./credentialProfilesRepository')

async function freshRepositories() {
  // Each case gets its own database; a repository keeps the handle it opened first.
  vi.resetModules()
  targets = await import('./launchTargetsRepository')
  categories = await import('./launcherCategoriesRepository')
  browsers = await import('./browserProfilesRepository')
  accounts = await import('./credentialProfilesRepository')
}

function site(name: string, address: string, extra: object = {}) {
  return targets.launchTargetsRepository.create({ targetType: 'site', name, target: address, ...extra })
}

describe('launcher repositories in the desktop shell', () => {
  beforeEach(async () => {
    vi.useFakeTimers({ now: T0 })
    sql = installSqliteService()
    await freshRepositories()
  })
  afterEach(() => {
    vi.useRealTimers()
    sql.db.close()
  })

  it('stores a new target with every column and lists it back', async () => {
    const created = await site('  邮箱 ', ' https://mail.example.com:443/inbox?x=1 ')
    expect(sql.rows('SELECT * FROM launch_targets')).toEqual([
      {
        id: created.id,
        target_type: 'site',
        name: '邮箱',
        target: 'https://mail.example.com:443/inbox?x=1',
        browser_profile_id: null,
        credential_ref: null,
        icon_cache_path: null,
        favorite: 0,
        sort_order: 0,
        created_at: T0,
        updated_at: T0,
        category_id: null,
        favicon_url: 'https://mail.example.com/favicon.ico',
      },
    ])
    expect(await targets.launchTargetsRepository.list()).toEqual([created])
    expect(created).toMatchObject({ favorite: false, credentialCount: 0, credentialRef: null })
  })

  it('gives a program no icon address and keeps an unparsable address as typed', async () => {
    const program = await targets.launchTargetsRepository.create({ targetType: 'app', name: '终端', target: '/usr/bin/xterm' })
    const odd = await site('坏地址', 'not a url')
    expect(program.faviconUrl).toBeNull()
    expect(odd).toMatchObject({ target: 'not a url', faviconUrl: null })
  })

  it('lists favourites first, then the newest, with account counts', async () => {
    const old = await site('旧', 'https://a.example/')
    vi.setSystemTime(T0 + 1_000)
    const newer = await site('新', 'https://b.example/')
    vi.setSystemTime(T0 + 2_000)
    const newest = await site('最新', 'https://c.example/')
    expect(await targets.launchTargetsRepository.toggleFavorite(old)).toBe(true)
    await accounts.credentialProfilesRepository.create(newer.id, '工作')
    await accounts.credentialProfilesRepository.create(newer.id, '个人')
    const listed = await targets.launchTargetsRepository.list()
    expect(listed.map((each) => [each.name, each.favorite, each.credentialCount])).toEqual([
      ['旧', true, 0],
      ['最新', false, 0],
      ['新', false, 2],
    ])
    // The negation of the record as the caller holds it, not as stored.
    expect(await targets.launchTargetsRepository.toggleFavorite(newest)).toBe(true)
    expect(sql.rows('SELECT favorite, updated_at FROM launch_targets WHERE id = $1', newest.id)).toEqual([
      { favorite: 1, updated_at: T0 + 2_000 },
    ])
  })

  it('sends one statement per present key and none for an empty change', async () => {
    const target = await site('站点', 'https://a.example/')
    const category = await categories.launcherCategoriesRepository.create('工作')
    const sent = () => sql.calls.filter((call) => call.query.startsWith('UPDATE launch_targets')).map((call) => call.query)
    await targets.launchTargetsRepository.update(target.id, {})
    expect(sent()).toEqual([])
    vi.setSystemTime(T0 + 5_000)
    await targets.launchTargetsRepository.update(target.id, { browserProfileId: null, categoryId: category.id })
    expect(sent()).toEqual([targets.TARGETS_SQL.setBrowserProfile, targets.TARGETS_SQL.setCategory])
    vi.setSystemTime(T0 + 9_000)
    await targets.launchTargetsRepository.setCategory(target.id, null)
    expect(sql.rows('SELECT category_id, updated_at FROM launch_targets')).toEqual([{ category_id: null, updated_at: T0 + 9_000 }])
  })

  it('refuses a category that does not exist and leaves no row', async () => {
    await expect(site('站点', 'https://a.example/', { categoryId: 'missing' })).rejects.toMatch(/FOREIGN KEY/)
    expect(sql.rows('SELECT id FROM launch_targets')).toEqual([])
  })

  it('removes a first-level category with its children and leaves their targets without category', async () => {
    const work = await categories.launcherCategoriesRepository.create(' 工作 ')
    vi.setSystemTime(T0 + 1)
    const child = await categories.launcherCategoriesRepository.create('项目', work.id)
    vi.setSystemTime(T0 + 2)
    const home = await categories.launcherCategoriesRepository.create('个人')
    const a = await site('A', 'https://a.example/', { categoryId: work.id })
    const b = await site('B', 'https://b.example/', { categoryId: child.id })
    expect((await categories.launcherCategoriesRepository.list()).map((each) => each.name)).toEqual(['工作', '项目', '个人'])
    await categories.launcherCategoriesRepository.remove(work.id)
    expect(await categories.launcherCategoriesRepository.list()).toEqual([home])
    const listed = await targets.launchTargetsRepository.list()
    expect(listed.filter((each) => [a.id, b.id].includes(each.id)).map((each) => each.categoryId)).toEqual([null, null])
  })

  it('renames with a trimmed name and a new change time', async () => {
    const work = await categories.launcherCategoriesRepository.create('工作')
    vi.setSystemTime(T0 + 7)
    await categories.launcherCategoriesRepository.rename(work.id, '  公司 ')
    expect(await categories.launcherCategoriesRepository.list()).toEqual([{ ...work, name: '公司', updatedAt: T0 + 7 }])
  })

  it('makes the first browser the default and moves the mark with setDefault', async () => {
    const first = await browsers.browserProfilesRepository.create({ name: 'B 浏览器', executablePath: ' /usr/bin/b ' })
    const second = await browsers.browserProfilesRepository.create({ name: 'A 浏览器', executablePath: '/usr/bin/a' })
    expect([first.isDefault, second.isDefault, first.executablePath, first.detected]).toEqual([true, false, '/usr/bin/b', false])
    vi.setSystemTime(T0 + 3)
    await browsers.browserProfilesRepository.setDefault(second.id)
    const listed = await browsers.browserProfilesRepository.list()
    expect(listed.map((each) => [each.name, each.isDefault, each.updatedAt])).toEqual([
      ['A 浏览器', true, T0 + 3],
      ['B 浏览器', false, T0],
    ])
  })

  it('removing the default browser promotes none and clears the targets that used it', async () => {
    const only = await browsers.browserProfilesRepository.create({ name: '浏览器', executablePath: '/usr/bin/b' })
    const other = await browsers.browserProfilesRepository.create({ name: '其他', executablePath: '/usr/bin/c' })
    await site('站点', 'https://a.example/', { browserProfileId: only.id })
    await browsers.browserProfilesRepository.remove(only.id)
    expect((await browsers.browserProfilesRepository.list()).map((each) => each.isDefault)).toEqual([false])
    expect(other.isDefault).toBe(false)
    expect((await targets.launchTargetsRepository.list())[0].browserProfileId).toBeNull()
  })

  it('keeps accounts per target: first is default, setDefault leaves times, relabel moves them', async () => {
    const target = await site('站点', 'https://a.example/')
    const work = await accounts.credentialProfilesRepository.create(target.id, ' 工作 ')
    vi.setSystemTime(T0 + 10)
    const own = await accounts.credentialProfilesRepository.create(target.id, '个人')
    expect(work).toMatchObject({ label: '工作', isDefault: true, credentialRef: `credential:${work.id}` })
    expect(own.isDefault).toBe(false)
    vi.setSystemTime(T0 + 20)
    await accounts.credentialProfilesRepository.setDefault(target.id, own.id)
    expect(await accounts.credentialProfilesRepository.list(target.id)).toEqual([
      { ...own, isDefault: true },
      { ...work, isDefault: false },
    ])
    await accounts.credentialProfilesRepository.updateLabel(work.id, ' 公司 ')
    expect(sql.rows('SELECT label, updated_at FROM credential_profiles WHERE id = $1', work.id)).toEqual([
      { label: '公司', updated_at: T0 + 20 },
    ])
  })

  it('reads every target\'s accounts in one statement, each target\'s in the order of its own list', async () => {
    const first = await site('甲', 'https://a.example/')
    const second = await site('乙', 'https://b.example/')
    const bare = await site('丙', 'https://c.example/')
    for (const [target, label, at] of [[second, '二', 1], [first, '一', 2], [second, '三', 3], [first, '四', 4]] as const) {
      vi.setSystemTime(T0 + at)
      await accounts.credentialProfilesRepository.create(target.id, label)
    }
    const fourth = (await accounts.credentialProfilesRepository.list(first.id))[1]
    await accounts.credentialProfilesRepository.setDefault(first.id, fourth.id)
    const before = sql.bridge.invoke.mock.calls.length
    const all = await accounts.credentialProfilesRepository.listAll()
    expect(sql.bridge.invoke.mock.calls.length - before).toBe(1)
    expect([...all.keys()].sort()).toEqual([first.id, second.id].sort())
    expect(all.has(bare.id)).toBe(false)
    for (const target of [first, second]) {
      expect(all.get(target.id)).toEqual(await accounts.credentialProfilesRepository.list(target.id))
    }
    expect(all.get(first.id)!.map((each) => each.label)).toEqual(['四', '一'])
  })

  it('removing a target removes its accounts with it', async () => {
    const target = await site('站点', 'https://a.example/')
    await accounts.credentialProfilesRepository.create(target.id, '工作')
    await targets.launchTargetsRepository.remove(target.id)
    expect(sql.rows('SELECT id FROM credential_profiles')).toEqual([])
    await expect(accounts.credentialProfilesRepository.create('missing', '工作')).rejects.toMatch(/FOREIGN KEY/)
  })
})

describe('launcher repositories in browser preview mode', () => {
  beforeEach(async () => {
    vi.useFakeTimers({ now: T0 })
    localStorage.clear()
    await freshRepositories()
  })
  afterEach(() => {
    vi.useRealTimers()
    localStorage.clear()
  })

  it('completes older stored targets', async () => {
    localStorage.setItem(
      'quillharbor.preview.launcher.v1',
      JSON.stringify([
        { id: 's', targetType: 'site', name: '站点', target: 'https://例子.测试/a', favorite: 1, createdAt: 1, updatedAt: 1 },
        { id: 'p', targetType: 'app', name: '程序', target: '/usr/bin/x', createdAt: 1, updatedAt: 1 },
      ]),
    )
    const listed = await targets.launchTargetsRepository.list()
    expect(listed[0]).toMatchObject({
      favorite: true,
      credentialRef: null,
      browserProfileId: null,
      categoryId: null,
      credentialCount: 0,
      faviconUrl: 'https://xn--fsqu00a.xn--0zwm56d/favicon.ico',
    })
    expect(listed[1].faviconUrl).toBeNull()
  })

  it('puts new targets in front and merges changes', async () => {
    const first = await site('一', 'https://a.example/')
    const second = await site('二', 'https://b.example/')
    vi.setSystemTime(T0 + 5)
    await targets.launchTargetsRepository.setCategory(first.id, 'c1')
    const listed = await targets.launchTargetsRepository.list()
    expect(listed.map((each) => each.id)).toEqual([second.id, first.id])
    expect(listed[1]).toMatchObject({ categoryId: 'c1', browserProfileId: null, updatedAt: T0 + 5 })
  })

  it('removes a category with its children, and keeps the default browser rules', async () => {
    const work = await categories.launcherCategoriesRepository.create('工作')
    await categories.launcherCategoriesRepository.create('项目', work.id)
    const home = await categories.launcherCategoriesRepository.create('个人')
    await categories.launcherCategoriesRepository.remove(work.id)
    expect(await categories.launcherCategoriesRepository.list()).toEqual([home])

    const a = await browsers.browserProfilesRepository.create({ name: 'A', executablePath: '/a' })
    const b = await browsers.browserProfilesRepository.create({ name: 'B', executablePath: '/b' })
    await browsers.browserProfilesRepository.setDefault(b.id)
    expect((await browsers.browserProfilesRepository.list()).map((each) => [each.id, each.isDefault])).toEqual([
      [a.id, false],
      [b.id, true],
    ])
  })

  it('fails every operation on a damaged key without repairing it', async () => {
    localStorage.setItem('quillharbor.preview.browsers.v1', '{not json')
    await expect(browsers.browserProfilesRepository.list()).rejects.toThrow(SyntaxError)
    expect(localStorage.getItem('quillharbor.preview.browsers.v1')).toBe('{not json')
  })
})
