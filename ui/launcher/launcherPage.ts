import { computed, markRaw, onMounted, onUnmounted, ref, type UnwrapNestedRefs } from 'vue'
import { browserProfilesRepository, type BrowserProfile } from '../data/browserProfilesRepository'
import { credentialProfilesRepository, type CredentialProfile } from '../data/credentialProfilesRepository'
import { launcherCategoriesRepository, type LauncherCategory } from '../data/launcherCategoriesRepository'
import { launchTargetsRepository, type LaunchTarget, type TargetType } from '../data/launchTargetsRepository'
import { askConfirmation } from '../platform/confirm'
import { isDesktopShell } from '../platform/core'
import { open as openFileDialog } from '../platform/dialog'
import { launchApplication, launchWithBrowser } from '../platform/launch'
import { openUrl } from '../platform/opener'
import { LAUNCHER_TOAST_MS, useToast } from '../common/toast'
import { launcherAccounts, type LauncherAccountContext, type LauncherVaultState } from './launcherAccounts'
import {
  browserFor,
  categoryDeletion,
  completeSiteAddress,
  firstLevelCategories,
  launchFailureText,
  nameFromPath,
  promotedAfterDeletion,
  visibleTargets,
  type CategoryFilter,
} from './launcherViews'

// Programs on Linux are known by content type rather than by extension; launchers end in ".desktop".
export const PROGRAM_MIME_TYPES = [
  'application/x-executable',
  'application/x-pie-executable',
  'application/x-sharedlib',
  'application/x-shellscript',
  'text/x-python',
  'application/x-perl',
]

/** A second launch of one entry within this time is the same double click. */
export const LAUNCH_REPEAT_MS = 800

/**
 * The launcher page's state and operations. The dialogs work on the same
 * state; the account parts of the vault reach it through the account context.
 */
export function useLauncherPage() {
  const accounts = launcherAccounts()
  const { toastText, showToast } = useToast(LAUNCHER_TOAST_MS)

  const targetList = ref<LaunchTarget[]>([])
  const categoryList = ref<LauncherCategory[]>([])
  const browserList = ref<BrowserProfile[]>([])
  const credentialProfilesByTarget = ref<Record<string, CredentialProfile[]>>({})
  const searchText = ref('')
  const categoryFilter = ref<CategoryFilter>('all')
  const saving = ref(false)
  const failedIcons = ref(new Set<string>())
  const vaultStatus = ref<LauncherVaultState>('unavailable')

  const newTargetOpen = ref(false)
  const newTargetType = ref<TargetType>('app')
  const newTargetName = ref('')
  const newTargetAddress = ref('')
  const newTargetBrowserId = ref('')
  const newTargetCategoryId = ref('')
  const categoryManagerOpen = ref(false)
  const newCategoryName = ref('')
  const newCategoryParentId = ref('')
  const renamingCategoryId = ref('')
  const renameText = ref('')
  const browserManagerOpen = ref(false)
  const newBrowserName = ref('')
  const newBrowserPath = ref('')

  const shownTargets = computed(() =>
    visibleTargets(targetList.value, categoryList.value, searchText.value, categoryFilter.value),
  )
  const topCategories = computed(() => firstLevelCategories(categoryList.value))

  const accountContext: LauncherAccountContext = {
    targetList,
    credentialProfilesByTarget,
    saving,
    vaultStatus,
    showToast,
  }

  // A second click while the first one's work runs does nothing: one launch, one save.
  const busy = new Set<string>()
  async function once(key: string, work: () => Promise<void>): Promise<void> {
    if (busy.has(key)) return
    busy.add(key)
    try {
      await work()
    } finally {
      busy.delete(key)
    }
  }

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

  // A launch answers within milliseconds, well before a double click's second click lands, so
  // a repeat shortly after the first click is taken as the same click.
  const lastLaunchAt = new Map<string, number>()

  function launchTarget(target: LaunchTarget): Promise<void> {
    const now = Date.now()
    const last = lastLaunchAt.get(target.id)
    if (last !== undefined && now - last >= 0 && now - last < LAUNCH_REPEAT_MS) return Promise.resolve()
    lastLaunchAt.set(target.id, now)
    return once(`launch:${target.id}`, async () => {
      try {
        if (target.targetType === 'site') {
          if (!isDesktopShell()) {
            window.open(target.target, '_blank', 'noopener,noreferrer')
          } else {
            const profile = browserFor(target, browserList.value)
            if (profile) {
              await launchWithBrowser(profile.executablePath, target.target)
            } else {
              await openUrl(target.target)
            }
          }
        } else {
          if (!isDesktopShell()) {
            showToast('浏览器预览不能启动本机程序。')
            return
          }
          await launchApplication(target.target)
        }
        showToast(`已打开 ${target.name}`)
      } catch (failure) {
        showToast(launchFailureText(failure))
      }
    })
  }

  async function toggleTargetFavorite(target: LaunchTarget): Promise<void> {
    try {
      const favorite = await launchTargetsRepository.toggleFavorite(target)
      const shown = findTarget(target.id) ?? target
      shown.favorite = favorite
      showToast(favorite ? '已置顶收藏' : '已取消置顶')
    } catch {
      // Nothing changed.
    }
  }

  async function changeTargetBrowser(target: LaunchTarget, chosen: string): Promise<void> {
    const value = chosen === '' ? null : chosen
    try {
      await launchTargetsRepository.setBrowserProfile(target.id, value)
      ;(findTarget(target.id) ?? target).browserProfileId = value
      showToast('打开方式已更新')
    } catch {
      // The select shows the unstored choice until the card is drawn again.
    }
  }

  async function changeTargetCategory(target: LaunchTarget, chosen: string): Promise<void> {
    const value = chosen === '' ? null : chosen
    try {
      await launchTargetsRepository.setCategory(target.id, value)
      ;(findTarget(target.id) ?? target).categoryId = value
      showToast('分组已更新')
    } catch {
      // As above.
    }
  }

  async function runTargetDeletion(target: LaunchTarget): Promise<void> {
    try {
      // The database decides which accounts go with the entry, not the list the page loaded.
      const ids = (await credentialProfilesRepository.list(target.id)).map((profile) => profile.id)
      if (ids.length > 0 && accounts.removeCredentials) {
        await accounts.removeCredentials(ids)
      } else {
        for (const id of ids) await accounts.removeCredential(id)
      }
      await launchTargetsRepository.remove(target.id)
      targetList.value = targetList.value.filter((each) => each.id !== target.id)
      const { [target.id]: _removed, ...rest } = credentialProfilesByTarget.value
      credentialProfilesByTarget.value = rest
      showToast('启动项已删除')
    } catch (failure) {
      showToast(failure instanceof Error && failure.message !== '' ? failure.message : '删除失败，请稍后重试')
    }
  }

  function deleteTarget(target: LaunchTarget): Promise<void> {
    return once(`delete-target:${target.id}`, async () => {
      if (!(await askConfirmation(`确定删除“${target.name}”吗？关联的账号条目也会一并删除。`))) return
      const hasAccounts = (credentialProfilesByTarget.value[target.id] ?? []).length > 0
      if (hasAccounts && vaultStatus.value !== 'unlocked') {
        accounts.openVaultDialog(accountContext, () => runTargetDeletion(target))
        return
      }
      await runTargetDeletion(target)
    })
  }

  function markIconFailed(target: LaunchTarget): void {
    failedIcons.value = new Set([...failedIcons.value, target.id])
  }

  // ---------- Dialogs ----------

  function openNewTargetDialog(type: TargetType = 'app'): void {
    newTargetType.value = type
    newTargetBrowserId.value = browserList.value.find((profile) => profile.isDefault)?.id ?? ''
    const filter = categoryFilter.value
    newTargetCategoryId.value = filter === 'all' || filter === 'favorite' || filter === '__none' ? '' : filter
    newTargetOpen.value = true
  }

  function chooseTargetType(type: TargetType): void {
    newTargetType.value = type
    newTargetAddress.value = ''
  }

  async function pickProgram(kind: 'app' | 'browser'): Promise<void> {
    if (!isDesktopShell()) {
      showToast('请在桌面应用中选择本机程序。')
      return
    }
    await once(`pick:${kind}`, async () => {
      let chosen: string | string[] | null
      try {
        chosen = await openFileDialog({
          multiple: false,
          directory: false,
          filters: [
            { name: kind === 'browser' ? '浏览器程序' : '应用程序', extensions: ['desktop'], mimeTypes: PROGRAM_MIME_TYPES },
          ],
        })
      } catch {
        return
      }
      const path = Array.isArray(chosen) ? chosen[0] : chosen
      if (!path) return
      if (kind === 'browser') {
        newBrowserPath.value = path
        if (newBrowserName.value === '') newBrowserName.value = nameFromPath(path)
      } else {
        newTargetAddress.value = path
        if (newTargetName.value === '') newTargetName.value = nameFromPath(path)
      }
    })
  }

  async function saveNewTarget(): Promise<void> {
    if (newTargetName.value.trim() === '' || newTargetAddress.value.trim() === '' || saving.value) return
    saving.value = true
    try {
      const site = newTargetType.value === 'site'
      const address = site ? completeSiteAddress(newTargetAddress.value) : newTargetAddress.value.trim()
      const created = await launchTargetsRepository.create({
        targetType: newTargetType.value,
        name: newTargetName.value,
        target: address,
        browserProfileId: site && newTargetBrowserId.value !== '' ? newTargetBrowserId.value : null,
        categoryId: newTargetCategoryId.value !== '' ? newTargetCategoryId.value : null,
      })
      targetList.value = [created, ...targetList.value]
      credentialProfilesByTarget.value = { ...credentialProfilesByTarget.value, [created.id]: [] }
      newTargetOpen.value = false
      newTargetName.value = ''
      newTargetAddress.value = ''
      showToast('启动项已保存')
    } catch {
      // The dialog stays open with its inputs.
    } finally {
      saving.value = false
    }
  }

  function createCategory(): Promise<void> {
    return once('create-category', async () => {
      const name = newCategoryName.value.trim()
      if (name === '') return
      try {
        const created = await launcherCategoriesRepository.create(name, newCategoryParentId.value || null)
        categoryList.value = [...categoryList.value, created]
        newCategoryName.value = ''
        newCategoryParentId.value = ''
        showToast('分组已创建')
      } catch {
        // The form keeps its input.
      }
    })
  }

  function startCategoryRename(category: LauncherCategory): void {
    renamingCategoryId.value = category.id
    renameText.value = category.name
  }

  function cancelCategoryRename(): void {
    renamingCategoryId.value = ''
    renameText.value = ''
  }

  function saveCategoryName(category: LauncherCategory): Promise<void> {
    return once(`rename:${category.id}`, async () => {
      const name = renameText.value.trim()
      if (name === '' || name === category.name) {
        cancelCategoryRename()
        return
      }
      try {
        await launcherCategoriesRepository.rename(category.id, name)
        const shown = categoryList.value.find((each) => each.id === category.id) ?? category
        shown.name = name
        cancelCategoryRename()
        showToast('分组名称已更新')
      } catch {
        // The form keeps its input.
      }
    })
  }

  function deleteCategory(category: LauncherCategory): Promise<void> {
    return once(`delete-category:${category.id}`, async () => {
      if (!(await askConfirmation(`删除分组“${category.name}”吗？分组内的启动项会保留并移到“未分组”。`))) return
      const { ids, moved } = categoryDeletion(targetList.value, categoryList.value, category.id)
      try {
        await Promise.all(moved.map((target) => launchTargetsRepository.setCategory(target.id, null)))
        await launcherCategoriesRepository.remove(category.id)
      } catch {
        return
      }
      for (const target of moved) target.categoryId = null
      categoryList.value = categoryList.value.filter((each) => !ids.includes(each.id))
      if (ids.includes(categoryFilter.value)) categoryFilter.value = 'all'
      if (ids.includes(renamingCategoryId.value)) cancelCategoryRename()
      showToast('分组已删除，启动项已移到未分组')
    })
  }

  function addBrowserProfile(): Promise<void> {
    return once('add-browser', async () => {
      const name = newBrowserName.value.trim()
      const executablePath = newBrowserPath.value.trim()
      if (name === '' || executablePath === '') return
      try {
        const created = await browserProfilesRepository.create({ name, executablePath })
        browserList.value = [...browserList.value, created]
        newBrowserName.value = ''
        newBrowserPath.value = ''
        showToast('浏览器已保存')
      } catch {
        // The form keeps its input.
      }
    })
  }

  async function makeDefaultBrowser(profile: BrowserProfile): Promise<void> {
    try {
      await browserProfilesRepository.setDefault(profile.id)
      for (const each of browserList.value) each.isDefault = each.id === profile.id
      showToast(`${profile.name} 已设为默认`)
    } catch {
      // Nothing changed in memory.
    }
  }

  function deleteBrowserProfile(profile: BrowserProfile): Promise<void> {
    return once(`delete-browser:${profile.id}`, async () => {
      if (!(await askConfirmation(`确定删除浏览器配置“${profile.name}”吗？`))) return
      try {
        await browserProfilesRepository.remove(profile.id)
      } catch {
        return
      }
      browserList.value = browserList.value.filter((each) => each.id !== profile.id)
      for (const target of targetList.value) {
        if (target.browserProfileId === profile.id) target.browserProfileId = null
      }
      const next = promotedAfterDeletion(browserList.value, profile)
      if (next) await makeDefaultBrowser(next)
      showToast('浏览器配置已删除')
    })
  }

  let unsubscribe: (() => void) | undefined
  onMounted(() => {
    unsubscribe = accounts.subscribeVaultStatus((status) => {
      vaultStatus.value = status
    })
    void loadLauncher()
  })
  onUnmounted(() => unsubscribe?.())

  return {
    // Kept raw: the account parts take the refs themselves, not their values.
    accounts: markRaw(accounts),
    accountContext: markRaw(accountContext),
    // Read only by the status line itself: a new text redraws the line, not the page's 500 cards.
    toast: markRaw({ text: toastText }),
    showToast,
    targetList,
    categoryList,
    browserList,
    credentialProfilesByTarget,
    searchText,
    categoryFilter,
    saving,
    failedIcons,
    vaultStatus,
    shownTargets,
    topCategories,
    newTargetOpen,
    newTargetType,
    newTargetName,
    newTargetAddress,
    newTargetBrowserId,
    newTargetCategoryId,
    categoryManagerOpen,
    newCategoryName,
    newCategoryParentId,
    renamingCategoryId,
    renameText,
    browserManagerOpen,
    newBrowserName,
    newBrowserPath,
    loadLauncher,
    loadCredentialProfiles,
    launchTarget,
    toggleTargetFavorite,
    changeTargetBrowser,
    changeTargetCategory,
    deleteTarget,
    markIconFailed,
    openNewTargetDialog,
    chooseTargetType,
    pickProgram,
    saveNewTarget,
    createCategory,
    startCategoryRename,
    cancelCategoryRename,
    saveCategoryName,
    deleteCategory,
    addBrowserProfile,
    makeDefaultBrowser,
    deleteBrowserProfile,
  }
}

export type LauncherPage = ReturnType<typeof useLauncherPage>

/** The page as the view and its dialogs hold it: made reactive, so its refs read as plain values. */
export type LauncherPageState = UnwrapNestedRefs<LauncherPage>
