import type { BrowserProfile } from '../data/browserProfilesRepository'
import type { CredentialProfile } from '../data/credentialProfilesRepository'
import type { LauncherCategory } from '../data/launcherCategoriesRepository'
import type { LaunchTarget } from '../data/launchTargetsRepository'

/** The rail's selection: every target, the favourites, those without category, or a category id. */
export type CategoryFilter = 'all' | 'favorite' | '__none' | (string & {})

export const NO_CATEGORY = '未分组'

export function firstLevelCategories(categories: LauncherCategory[]): LauncherCategory[] {
  return categories.filter((category) => !category.parentId)
}

export function childCategoriesOf(categories: LauncherCategory[], id: string): LauncherCategory[] {
  return categories.filter((category) => category.parentId === id)
}

/** The category and its children: what selecting it on the rail shows. */
export function categoryScopeIds(categories: LauncherCategory[], id: string): string[] {
  return [id, ...childCategoriesOf(categories, id).map((child) => child.id)]
}

export function categoryEntryCount(targets: LaunchTarget[], categories: LauncherCategory[], id: string): number {
  const scope = new Set(categoryScopeIds(categories, id))
  return targets.filter((target) => target.categoryId !== null && scope.has(target.categoryId)).length
}

export function categoryLabel(categories: LauncherCategory[], id: string | null | undefined): string {
  const category = id ? categories.find((each) => each.id === id) : undefined
  if (category === undefined) {
    return NO_CATEGORY
  }
  const parent = category.parentId ? categories.find((each) => each.id === category.parentId) : undefined
  return parent === undefined ? category.name : `${parent.name} / ${category.name}`
}

/** A program's path; a site's host name, or its stored address when it does not parse. */
export function targetSubtitle(target: LaunchTarget): string {
  if (target.targetType === 'app') {
    return target.target
  }
  try {
    return new URL(target.target).hostname
  } catch {
    return target.target
  }
}

export function defaultCredentialOf(profiles: CredentialProfile[] | undefined): CredentialProfile | undefined {
  return profiles?.find((profile) => profile.isDefault) ?? profiles?.[0]
}

/** The cards to show: search over name, address and category label, then the rail, favourites first, newest change first. */
export function visibleTargets(
  targets: LaunchTarget[],
  categories: LauncherCategory[],
  searchText: string,
  filter: CategoryFilter,
): LaunchTarget[] {
  const query = searchText.trim().toLocaleLowerCase()
  const scope = filter === 'all' || filter === 'favorite' || filter === '__none' ? null : new Set(categoryScopeIds(categories, filter))
  const shown = targets.filter((target) => {
    if (query !== '') {
      const text = `${target.name} ${target.target} ${categoryLabel(categories, target.categoryId)}`.toLocaleLowerCase()
      if (!text.includes(query)) {
        return false
      }
    }
    if (filter === 'favorite') return target.favorite
    if (filter === '__none') return !target.categoryId
    if (scope !== null) return target.categoryId !== null && scope.has(target.categoryId)
    return true
  })
  // Array sort is stable: equal keys keep their order in the list.
  return shown.sort((a, b) => Number(b.favorite) - Number(a.favorite) || b.updatedAt - a.updatedAt)
}

/** The profile a site opens with: its own when it still exists, else the default, else none (the system's browser). */
export function browserFor(target: LaunchTarget, browsers: BrowserProfile[]): BrowserProfile | undefined {
  return browsers.find((profile) => profile.id === target.browserProfileId) ?? browsers.find((profile) => profile.isDefault)
}

/** A site typed without a scheme gets "https://"; one with http(s) in any case is kept as typed. */
export function completeSiteAddress(address: string): string {
  const trimmed = address.trim()
  return /^https?:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`
}

/** The name a picked file gives: after the last separator, without its last extension. */
export function nameFromPath(path: string): string {
  const base = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)
  const dot = base.lastIndexOf('.')
  return dot > 0 ? base.slice(0, dot) : base
}

/** What deleting a category touches: its id and its children's, and the targets in any of them. */
export function categoryDeletion(targets: LaunchTarget[], categories: LauncherCategory[], id: string) {
  const ids = categoryScopeIds(categories, id)
  return { ids, moved: targets.filter((target) => target.categoryId !== null && ids.includes(target.categoryId)) }
}

/** After deleting a profile: the one to make default, when the deleted one was the default and others remain. */
export function promotedAfterDeletion(remaining: BrowserProfile[], deleted: BrowserProfile): BrowserProfile | undefined {
  return deleted.isDefault ? remaining[0] : undefined
}

/** The failure shown for a launch: an error's message, a plain text as it is, else the fallback. */
export function launchFailureText(failure: unknown): string {
  if (failure instanceof Error && failure.message !== '') return failure.message
  if (typeof failure === 'string' && failure !== '') return failure
  return '无法打开，请检查路径或网址。'
}
