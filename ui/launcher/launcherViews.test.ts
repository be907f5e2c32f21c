import { describe, expect, it } from 'vitest'
import type { BrowserProfile } from '../data/browserProfilesRepository'
import type { LauncherCategory } from '../data/launcherCategoriesRepository'
import type { LaunchTarget } from '../data/launchTargetsRepository'
import {
  browserFor,
  categoryDeletion,
  categoryEntryCount,
  categoryLabel,
  completeSiteAddress,
  launchFailureText,
  nameFromPath,
  promotedAfterDeletion,
  targetSubtitle,
  visibleTargets,
  type CategoryFilter,
} from './launcherViews'

function category(id: string, name: string, parentId: string | null = null): LauncherCategory {
  return { id, name, parentId, sortOrder: 0, createdAt: 0, updatedAt: 0 }
}

function target(id: string, overrides: Partial<LaunchTarget> = {}): LaunchTarget {
  return {
    id,
    targetType: 'site',
    name: id,
    target: `https://${id}.example/`,
    favorite: false,
    credentialRef: null,
    credentialCount: 0,
    browserProfileId: null,
    categoryId: null,
    faviconUrl: null,
    createdAt: 0,
    updatedAt: 0,
    ...overrides,
  }
}

function browser(id: string, isDefault = false): BrowserProfile {
  return { id, name: id, executablePath: `/usr/bin/${id}`, isDefault, detected: false, updatedAt: 0 }
}

const categories = [category('work', '工作'), category('proj', '项目', 'work'), category('home', '个人')]
const targets = [
  target('mail', { name: '企业邮箱', categoryId: 'work', updatedAt: 30 }),
  target('repo', { name: '代码仓库', target: 'https://git.example/team', categoryId: 'proj', updatedAt: 50 }),
  target('shop', { name: '网上商城', categoryId: 'home', favorite: true, updatedAt: 10 }),
  target('term', { name: '终端', targetType: 'app', target: '/usr/bin/xterm', updatedAt: 40 }),
  target('notes', { name: '笔记', categoryId: 'gone', updatedAt: 40 }),
]

describe('visibleTargets', () => {
  it.each<[string, string, CategoryFilter, string[]]>([
    ['all, favourites first then newest change, ties in list order', '', 'all', ['shop', 'repo', 'term', 'notes', 'mail']],
    ['favourites only', '', 'favorite', ['shop']],
    ['without category', '', '__none', ['term']],
    ['a first level shows its children too', '', 'work', ['repo', 'mail']],
    ['a child shows only its own', '', 'proj', ['repo']],
    ['search over the name', '邮箱', 'all', ['mail']],
    ['search over the address, case-insensitive', 'GIT.EXAMPLE', 'all', ['repo']],
    ['search for "未分组" finds targets without category', '未分组', 'all', ['term', 'notes']],
    ['a parent name finds its children by their label', '工作', 'all', ['repo', 'mail']],
    ['search and rail together', '工作', 'proj', ['repo']],
    ['spaces only search nothing but narrow nothing either', '   ', 'home', ['shop']],
    ['no match', 'nothing-like-this', 'all', []],
  ])('%s', (_label, search, filter, expected) => {
    expect(visibleTargets(targets, categories, search, filter).map((each) => each.id)).toEqual(expected)
  })

  it('counts a first level with its children and a child alone', () => {
    expect(categoryEntryCount(targets, categories, 'work')).toBe(2)
    expect(categoryEntryCount(targets, categories, 'proj')).toBe(1)
  })
})

describe('labels and subtitles', () => {
  it.each([
    [null, '未分组'],
    ['gone', '未分组'],
    ['work', '工作'],
    ['proj', '工作 / 项目'],
  ])('category %s reads %s', (id, label) => {
    expect(categoryLabel(categories, id)).toBe(label)
  })

  it.each([
    [target('a', { target: 'https://mail.example.com:8443/inbox?x=1' }), 'mail.example.com'],
    [target('b', { target: 'not a url' }), 'not a url'],
    [target('c', { targetType: 'app', target: '/opt/My Tool/run' }), '/opt/My Tool/run'],
  ])('subtitle of %#', (record, subtitle) => {
    expect(targetSubtitle(record)).toBe(subtitle)
  })
})

describe('launch and dialog rules', () => {
  const browsers = [browser('work'), browser('main', true)]

  it.each([
    ['its own profile', 'work', 'work'],
    ['the default when it has none', null, 'main'],
    ['the default when its own was deleted', 'deleted', 'main'],
  ])('a site opens with %s', (_label, own, expected) => {
    expect(browserFor(target('s', { browserProfileId: own }), browsers)?.id).toBe(expected)
  })

  it('falls back to the system browser without any default', () => {
    expect(browserFor(target('s', { browserProfileId: 'deleted' }), [browser('work')])).toBeUndefined()
  })

  it.each([
    ['mail.example.com', 'https://mail.example.com'],
    ['  http://a.example  ', 'http://a.example'],
    ['HTTPS://A.example', 'HTTPS://A.example'],
    ['ftp://a.example', 'https://ftp://a.example'],
  ])('site address %s is stored as %s', (typed, stored) => {
    expect(completeSiteAddress(typed)).toBe(stored)
  })

  it.each([
    ['/opt/tools/Some.Tool.sh', 'Some.Tool'],
    ['/usr/share/applications/firefox.desktop', 'firefox'],
    ['/usr/bin/xterm', 'xterm'],
    ['/home/u/.hidden', '.hidden'],
    ['C:\\Tools\\App.EXE', 'App'],
  ])('picking %s names the entry %s', (path, name) => {
    expect(nameFromPath(path)).toBe(name)
  })

  it('deleting a category moves the targets of it and its children', () => {
    const { ids, moved } = categoryDeletion(targets, categories, 'work')
    expect(ids).toEqual(['work', 'proj'])
    expect(moved.map((each) => each.id)).toEqual(['mail', 'repo'])
  })

  it('deleting the default browser promotes the first that remains, any other promotes none', () => {
    expect(promotedAfterDeletion([browser('b'), browser('c')], browser('a', true))?.id).toBe('b')
    expect(promotedAfterDeletion([browser('b', true)], browser('a'))).toBeUndefined()
    expect(promotedAfterDeletion([], browser('a', true))).toBeUndefined()
  })

  it.each([
    [new Error('出错了'), '出错了'],
    ['应用路径不存在或不是有效文件', '应用路径不存在或不是有效文件'],
    [undefined, '无法打开，请检查路径或网址。'],
    [new Error(''), '无法打开，请检查路径或网址。'],
  ])('a failed launch shows %s as %s', (failure, text) => {
    expect(launchFailureText(failure)).toBe(text)
  })
})
