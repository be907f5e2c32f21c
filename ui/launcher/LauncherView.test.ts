import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { PREVIEW_TARGETS_KEY } from '../data/launchTargetsRepository'
import { installSqliteService } from '../testing/sqliteService'

const T0 = new Date(2025, 4, 14, 8, 0).getTime()

let sql: ReturnType<typeof installSqliteService> | undefined

// The view's first import compiles it and everything it imports, which on a loaded machine
// takes longer than a test; each test then only evaluates the compiled modules again.
beforeAll(async () => {
  await import('./LauncherView.vue')
})

async function mountLauncher(): Promise<VueWrapper> {
  // Fresh repositories for each case: each keeps the database handle it opened first.
  vi.resetModules()
  const { default: LauncherView } = await import('./LauncherView.vue')
  const wrapper = mount(LauncherView, { global: { stubs: { teleport: true } }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

function button(wrapper: VueWrapper, text: string) {
  const found = wrapper.findAll('button').find((candidate) => candidate.text().trim() === text)
  if (!found) throw new Error(`no button "${text}"`)
  return found
}

const cardNames = (wrapper: VueWrapper) => wrapper.findAll('.launch-card .launch-name').map((name) => name.text())
const toast = (wrapper: VueWrapper) => wrapper.find('.toast').text()

function insertTarget(id: string, type: 'app' | 'site', name: string, target: string, extra: Record<string, unknown> = {}) {
  const row = { browser_profile_id: null, category_id: null, favorite: 0, updated_at: T0, ...extra }
  sql!.write(
    'INSERT INTO launch_targets (id, target_type, name, target, browser_profile_id, favorite, sort_order, created_at, updated_at, category_id) ' +
      'VALUES ($1, $2, $3, $4, $5, $6, 0, $7, $8, $9)',
    id, type, name, target, row.browser_profile_id, row.favorite, T0, row.updated_at, row.category_id,
  )
}

function insertBrowser(id: string, name: string, path: string, isDefault: boolean) {
  sql!.write(
    'INSERT INTO browser_profiles (id, name, executable_path, is_default, detected, updated_at) VALUES ($1, $2, $3, $4, 0, $5)',
    id, name, path, isDefault ? 1 : 0, T0,
  )
}

function insertCategory(id: string, name: string, parentId: string | null = null, at = T0) {
  sql!.write(
    'INSERT INTO launcher_categories (id, name, parent_id, sort_order, created_at, updated_at) VALUES ($1, $2, $3, $4, $4, $4)',
    id, name, parentId, at,
  )
}

/** The own commands and opener calls the page sent, in order. */
function launches() {
  return sql!.bridge.invoke.mock.calls
    .filter(([name]) => ['launch_application', 'launch_with_browser', 'plugin:opener|open_url'].includes(name))
    .map(([name, args]) => [name, JSON.parse(JSON.stringify(args))])
}

/** Makes one command answer as the core would refuse it, leaving every other call to the fake SQL service. */
function refuse(command: string, message: string) {
  const original = sql!.bridge.invoke.getMockImplementation()!
  sql!.bridge.invoke.mockImplementation((name, args) => (name === command ? Promise.reject(message) : original(name, args)))
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(T0 + 60_000)
  vi.stubGlobal('confirm', vi.fn(async () => true))
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  sql?.db.close()
  sql = undefined
  localStorage.clear()
  document.body.innerHTML = ''
})

// A view left mounted by a test that timed out would go on sending commands into the next
// test's fixture. Registered after the hook above, so it runs first: the view goes before
// its database.
enableAutoUnmount(afterEach)

describe('LauncherView in the desktop shell', () => {
  beforeEach(() => {
    sql = installSqliteService()
  })

  it('launches programs and sites by the default-browser rule, once per double click', async () => {
    insertBrowser('work', '工作浏览器', '/opt/work-browser', false)
    insertBrowser('main', '主浏览器', '/usr/bin/main-browser', true)
    insertTarget('t1', 'app', '终端', '/usr/bin/my term')
    insertTarget('t2', 'site', '内网', 'https://intra.example/', { browser_profile_id: 'work' })
    insertTarget('t3', 'site', '邮箱', 'http://mail.example/')
    const wrapper = await mountLauncher()

    const main = (id: string) => wrapper.get(`[data-target-id="${id}"] .launch-main`)
    await main('t1').trigger('click')
    await main('t1').trigger('click')
    await flushPromises()
    expect(toast(wrapper)).toBe('已打开 终端')
    await main('t2').trigger('click')
    await main('t3').trigger('click')
    await flushPromises()
    expect(launches()).toEqual([
      ['launch_application', { executablePath: '/usr/bin/my term' }],
      ['launch_with_browser', { executablePath: '/opt/work-browser', url: 'https://intra.example/' }],
      ['launch_with_browser', { executablePath: '/usr/bin/main-browser', url: 'http://mail.example/' }],
    ])
  })

  it('opens a site in the system browser without any default profile, and shows the core refusal as it is', async () => {
    insertTarget('t1', 'site', '邮箱', 'https://mail.example/')
    insertTarget('t2', 'app', '坏程序', 'relative/tool')
    const wrapper = await mountLauncher()
    await wrapper.get('[data-target-id="t1"] .launch-main').trigger('click')
    await flushPromises()
    expect(launches()).toEqual([['plugin:opener|open_url', { url: 'https://mail.example/' }]])

    refuse('launch_application', '应用路径不存在或不是有效文件')
    await wrapper.get('[data-target-id="t2"] .launch-main').trigger('click')
    await flushPromises()
    expect(toast(wrapper)).toBe('应用路径不存在或不是有效文件')
  })

  it('saves a new site once, with https:// in front, in the category the rail shows', async () => {
    insertCategory('work', '工作')
    insertCategory('proj', '项目', 'work', T0 + 1)
    insertBrowser('main', '主浏览器', '/usr/bin/main-browser', true)
    const wrapper = await mountLauncher()
    await wrapper.get('[data-filter="proj"]').trigger('click')
    await button(wrapper, '添加入口').trigger('click')
    await wrapper.get('[data-type="site"]').trigger('click')
    await wrapper.get('input[name="name"]').setValue('  代码仓库 ')
    await wrapper.get('input[name="address"]').setValue('git.example/team')
    expect((wrapper.get('select[name="category"]').element as HTMLSelectElement).value).toBe('proj')
    expect((wrapper.get('select[name="browser"]').element as HTMLSelectElement).value).toBe('main')
    const form = wrapper.get('.new-target-modal form').element
    form.dispatchEvent(new Event('submit', { cancelable: true }))
    form.dispatchEvent(new Event('submit', { cancelable: true }))
    await flushPromises()

    expect(sql!.rows('SELECT name, target, category_id, browser_profile_id, favicon_url FROM launch_targets')).toEqual([
      { name: '代码仓库', target: 'https://git.example/team', category_id: 'proj', browser_profile_id: 'main', favicon_url: 'https://git.example/favicon.ico' },
    ])
    expect(wrapper.find('.new-target-modal').exists()).toBe(false)
    expect(cardNames(wrapper)).toEqual(['代码仓库'])
    expect(toast(wrapper)).toBe('启动项已保存')
  })

  it('deletes a category after asking, moving its entries and its children’s to 未分组', async () => {
    insertCategory('work', '工作')
    insertCategory('proj', '项目', 'work', T0 + 1)
    insertTarget('t1', 'site', '邮箱', 'https://mail.example/', { category_id: 'work' })
    insertTarget('t2', 'site', '仓库', 'https://git.example/', { category_id: 'proj' })
    const wrapper = await mountLauncher()
    await wrapper.get('[data-filter="proj"]').trigger('click')
    expect(cardNames(wrapper)).toEqual(['仓库'])

    await button(wrapper, '管理分组').trigger('click')
    await wrapper.get('[data-category-id="work"] [aria-label="删除分组"]').trigger('click')
    await flushPromises()
    expect(window.confirm).toHaveBeenCalledWith('删除分组“工作”吗？分组内的启动项会保留并移到“未分组”。')
    expect(sql!.rows('SELECT id, category_id FROM launch_targets ORDER BY id')).toEqual([
      { id: 't1', category_id: null },
      { id: 't2', category_id: null },
    ])
    expect(sql!.rows('SELECT id FROM launcher_categories')).toEqual([])
    expect(wrapper.get('.rail-button.active').attributes('data-filter')).toBe('all')
    expect(toast(wrapper)).toBe('分组已删除，启动项已移到未分组')
    await wrapper.get('[data-filter="__none"]').trigger('click')
    expect(cardNames(wrapper).sort()).toEqual(['仓库', '邮箱'])
  })

  it('keeps everything when the deletion is declined', async () => {
    vi.stubGlobal('confirm', vi.fn(async () => false))
    insertCategory('work', '工作')
    insertTarget('t1', 'site', '邮箱', 'https://mail.example/', { category_id: 'work' })
    const wrapper = await mountLauncher()
    await button(wrapper, '管理分组').trigger('click')
    await wrapper.get('[data-category-id="work"] [aria-label="删除分组"]').trigger('click')
    await flushPromises()
    expect(sql!.rows('SELECT category_id FROM launch_targets')).toEqual([{ category_id: 'work' }])
    expect(wrapper.findAll('.category-row')).toHaveLength(1)
  })

  it('promotes the next browser when the default one is deleted', async () => {
    insertBrowser('a', 'A 浏览器', '/usr/bin/a', true)
    insertBrowser('b', 'B 浏览器', '/usr/bin/b', false)
    const wrapper = await mountLauncher()
    await button(wrapper, '浏览器').trigger('click')
    await wrapper.get('[data-browser-id="a"] [aria-label="删除浏览器"]').trigger('click')
    await flushPromises()
    expect(sql!.rows('SELECT id, is_default FROM browser_profiles')).toEqual([{ id: 'b', is_default: 1 }])
    expect(wrapper.get('[data-browser-id="b"] .browser-default').text()).toBe('默认')
    expect(toast(wrapper)).toBe('浏览器配置已删除')
  })

  it('creates a category and a browser once however fast the forms are sent twice', async () => {
    const wrapper = await mountLauncher()
    await button(wrapper, '管理分组').trigger('click')
    await wrapper.get('input[name="category-name"]').setValue(' 工作 ')
    const categoryForm = wrapper.get('.category-add').element
    categoryForm.dispatchEvent(new Event('submit', { cancelable: true }))
    categoryForm.dispatchEvent(new Event('submit', { cancelable: true }))
    await button(wrapper, '浏览器').trigger('click')
    await wrapper.get('input[name="browser-name"]').setValue('主浏览器')
    await wrapper.get('input[name="browser-path"]').setValue('/usr/bin/main-browser')
    const browserForm = wrapper.get('.browser-add').element
    browserForm.dispatchEvent(new Event('submit', { cancelable: true }))
    browserForm.dispatchEvent(new Event('submit', { cancelable: true }))
    await flushPromises()
    expect(sql!.rows('SELECT name FROM launcher_categories')).toEqual([{ name: '工作' }])
    expect(sql!.rows('SELECT name, is_default FROM browser_profiles')).toEqual([{ name: '主浏览器', is_default: 1 }])
  })

  it('fills the picked program and, when empty, its name without extension', async () => {
    const wrapper = await mountLauncher()
    const original = sql!.bridge.invoke.getMockImplementation()!
    sql!.bridge.invoke.mockImplementation((name, args) =>
      name === 'plugin:dialog|open' ? Promise.resolve('/opt/tools/Some.Tool.sh') : original(name, args),
    )
    await button(wrapper, '添加入口').trigger('click')
    await button(wrapper, '选择文件').trigger('click')
    await flushPromises()
    expect((wrapper.get('input[name="address"]').element as HTMLInputElement).value).toBe('/opt/tools/Some.Tool.sh')
    expect((wrapper.get('input[name="name"]').element as HTMLInputElement).value).toBe('Some.Tool')
    const [, args] = sql!.bridge.invoke.mock.calls.find(([name]) => name === 'plugin:dialog|open')!
    expect(args).toMatchObject({ options: { multiple: false, directory: false, filters: [{ name: '应用程序', extensions: ['desktop'] }] } })
  })

  it('names every cut label in full in its title', async () => {
    const long = '一个名字很长很长很长的一级分组，放不进分组栏'
    const longChild = '名字同样很长很长的二级分组，也放不进去'
    const account = 'someone.with.a.very.long.address@mail.example.com'
    insertCategory('work', long)
    insertCategory('proj', longChild, 'work', T0 + 1)
    insertBrowser('b', '一个名字很长很长很长很长很长很长很长的浏览器', '/opt/' + 'deep/'.repeat(30) + 'browser', true)
    insertTarget('t1', 'site', '邮箱', 'https://mail.example/', { category_id: 'proj' })
    sql!.write(
      'INSERT INTO credential_profiles (id, target_id, label, credential_ref, is_default, created_at, updated_at) VALUES ($1, $2, $3, $4, 1, $5, $5)',
      'a1', 't1', account, 'credential:a1', T0,
    )
    const wrapper = await mountLauncher()

    // The text sits in a box of its own, the only kind an ellipsis can cut.
    const rail = (filter: string) => wrapper.get(`.category-rail [data-filter="${filter}"]`)
    expect([rail('work').attributes('title'), rail('work').get('.rail-label').text()]).toEqual([long, long])
    expect([rail('proj').attributes('title'), rail('proj').get('.rail-label').text()]).toEqual([longChild, longChild])
    const badge = wrapper.get('[data-target-id="t1"] .credential-badge')
    expect([badge.attributes('title'), badge.get('.credential-label').text()]).toEqual([account, account])

    await wrapper.get('[data-action="manage-browsers"]').trigger('click')
    const row = wrapper.get('.browser-row')
    expect(row.get('strong').attributes('title')).toBe('一个名字很长很长很长很长很长很长很长的浏览器')
    expect(row.get('small').attributes('title')).toMatch(/^\/opt\/(deep\/){30}browser$/)
    await wrapper.get('[data-action="manage-categories"]').trigger('click')
    expect(wrapper.findAll('.category-row strong').map((name) => name.attributes('title'))).toEqual([long, longChild])
  })

  it('shows the globe once a site icon fails to load', async () => {
    sql!.write(
      "INSERT INTO launch_targets (id, target_type, name, target, favorite, sort_order, created_at, updated_at, favicon_url) VALUES ('s', 'site', '站点', 'https://a.example/', 0, 0, 1, 1, 'https://a.example/favicon.ico')",
    )
    const wrapper = await mountLauncher()
    await wrapper.get('.launcher-icon img').trigger('error')
    expect(wrapper.find('.launcher-icon img').exists()).toBe(false)
    expect(wrapper.find('.launcher-icon svg').exists()).toBe(true)
  })
})

describe('LauncherView in browser preview mode', () => {
  it('shows the empty panels with and without a search', async () => {
    const wrapper = await mountLauncher()
    expect(wrapper.get('.launcher-empty h2').text()).toBe('这里还没有入口')
    expect(wrapper.find('[data-action="add-site"]').exists()).toBe(true)
    await wrapper.get('input[type="search"]').setValue('  ')
    expect(wrapper.get('.launcher-empty h2').text()).toBe('没有匹配的入口')
    expect(wrapper.find('[data-action="add-site"]').exists()).toBe(false)
  })

  it('refuses programs, opens sites in a new tab without access to the page, and cannot pick files', async () => {
    const opened = vi.fn()
    vi.stubGlobal('open', opened)
    localStorage.setItem(
      PREVIEW_TARGETS_KEY,
      JSON.stringify([
        { id: 'p', targetType: 'app', name: '终端', target: '/usr/bin/xterm', createdAt: 2, updatedAt: 2 },
        { id: 's', targetType: 'site', name: '邮箱', target: 'https://mail.example/', createdAt: 1, updatedAt: 1 },
      ]),
    )
    const wrapper = await mountLauncher()
    await wrapper.get('[data-target-id="p"] .launch-main').trigger('click')
    await flushPromises()
    expect(toast(wrapper)).toBe('浏览器预览不能启动本机程序。')
    await wrapper.get('[data-target-id="s"] .launch-main').trigger('click')
    await flushPromises()
    expect(opened).toHaveBeenCalledWith('https://mail.example/', '_blank', 'noopener,noreferrer')
    expect(toast(wrapper)).toBe('已打开 邮箱')
    await button(wrapper, '添加入口').trigger('click')
    await button(wrapper, '选择文件').trigger('click')
    expect(toast(wrapper)).toBe('请在桌面应用中选择本机程序。')
  })

  it('favourites move a card to the front and back', async () => {
    localStorage.setItem(
      PREVIEW_TARGETS_KEY,
      JSON.stringify([
        { id: 'new', targetType: 'site', name: '新', target: 'https://b.example/', createdAt: 2, updatedAt: 2 },
        { id: 'old', targetType: 'site', name: '旧', target: 'https://a.example/', createdAt: 1, updatedAt: 1 },
      ]),
    )
    const wrapper = await mountLauncher()
    expect(cardNames(wrapper)).toEqual(['新', '旧'])
    await wrapper.get('[data-target-id="old"] [data-action="favorite"]').trigger('click')
    await flushPromises()
    expect(cardNames(wrapper)).toEqual(['旧', '新'])
    expect(toast(wrapper)).toBe('已置顶收藏')
    expect(JSON.parse(localStorage.getItem(PREVIEW_TARGETS_KEY)!)[1].favorite).toBe(true)
  })
})

describe('LauncherView card selects', () => {
  it('show the stored choice before the card is reached and every option after, keeping the choice', async () => {
    localStorage.setItem(
      'quillharbor.preview.launcher-categories.v1',
      JSON.stringify([
        { id: 'work', name: '工作', parentId: null, sortOrder: 1, createdAt: 1, updatedAt: 1 },
        { id: 'proj', name: '项目', parentId: 'work', sortOrder: 2, createdAt: 2, updatedAt: 2 },
      ]),
    )
    localStorage.setItem(
      'quillharbor.preview.browsers.v1',
      JSON.stringify([{ id: 'b', name: '浏览器', executablePath: '/usr/bin/b', isDefault: true, detected: false, updatedAt: 1 }]),
    )
    localStorage.setItem(
      PREVIEW_TARGETS_KEY,
      JSON.stringify([
        { id: 's', targetType: 'site', name: '站点', target: 'https://a.example/', categoryId: 'proj', browserProfileId: 'b', createdAt: 1, updatedAt: 1 },
      ]),
    )
    const wrapper = await mountLauncher()
    const category = wrapper.get('select[data-select="category"]')
    const browser = wrapper.get('select[data-select="browser"]')
    expect(category.findAll('option').map((option) => option.text())).toEqual(['工作 / 项目'])
    expect((category.element as HTMLSelectElement).value).toBe('proj')

    await wrapper.get('.launch-card').trigger('focusin')
    await flushPromises()
    expect(category.findAll('option').map((option) => option.text())).toEqual(['未分组', '工作', '工作 / 项目'])
    expect((category.element as HTMLSelectElement).value).toBe('proj')
    expect((browser.element as HTMLSelectElement).value).toBe('b')
    expect(browser.findAll('option')).toHaveLength(2)
  })
})
