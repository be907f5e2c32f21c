import { computed, ref } from 'vue'
import { browserProfilesRepository, type BrowserProfile } from '../data/browserProfilesRepository'
import { credentialProfilesRepository, type CredentialProfile } from '../data/credentialProfilesRepository'
import { launcherCategoriesRepository, type LauncherCategory } from '../data/launcherCategoriesRepository'
import { launchTargetsRepository, type LaunchTarget } from '../data/launchTargetsRepository'
import { firstLevelCategories, visibleTargets, type CategoryFilter } from './launcherViews'

/** The launcher's lists as loaded, the search and category filter over them, and what they show. */
export function useLauncherLists() {
  const targetList = ref<LaunchTarget[]>([])
  const categoryList = ref<LauncherCategory[]>([])
  const browserList = ref<BrowserProfile[]>([])
  const credentialProfilesByTarget = ref<Record<string, CredentialProfile[]>>({})
  const searchText = ref('')
  const categoryFilter = ref<CategoryFilter>('all')
  const failedIcons = ref(new Set<string>())

  const shownTargets = computed(() =>
    visibleTargets(targetList.value, categoryList.value, searchText.value, categoryFilter.value),
  )
  const topCategories = computed(() => firstLevelCategories(categoryList.value))

  async function loadCredentialProfiles(): Promise<void> {
    const targets = targetList.value
    try {
      // One read for every target: a statement per target would be hundreds of round trips.
      const groups = await credentialProfilesRepository.listAll()
      const map: Record<string, CredentialProfile[]> = {}
      for (const target of targets) {
        const list = groups.get(target.id) ?? []
        map[target.id] = list
        // The list's own count is usually right already; an unchanged one redraws no card.
        if (target.credentialCount !== list.length) target.credentialCount = list.length
      }
      credentialProfilesByTarget.value = map
    } catch {
      // The cards keep the counts of the target list.
    }
  }

  async function loadLauncher(): Promise<void> {
    try {
      const [targets, categories, browsers] = await Promise.all([
        launchTargetsRepository.list(),
        launcherCategoriesRepository.list(),
        browserProfilesRepository.list(),
      ])
      targetList.value = targets
      categoryList.value = categories
      browserList.value = browsers
    } catch {
      return
    }
    await loadCredentialProfiles()
  }

  function findTarget(id: string): LaunchTarget | undefined {
    return targetList.value.find((each) => each.id === id)
  }

  function markIconFailed(target: LaunchTarget): void {
    failedIcons.value = new Set([...failedIcons.value, target.id])
  }

  return {
    targetList,
    categoryList,
    browserList,
    credentialProfilesByTarget,
    searchText,
    categoryFilter,
    failedIcons,
    shownTargets,
    topCategories,
    loadLauncher,
    loadCredentialProfiles,
    findTarget,
    markIconFailed,
  }
}

export type LauncherLists = ReturnType<typeof useLauncherLists>
