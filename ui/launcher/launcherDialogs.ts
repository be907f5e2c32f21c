import { ref, type Ref } from 'vue'
import { browserProfilesRepository, type BrowserProfile } from '../data/browserProfilesRepository'
import { launcherCategoriesRepository, type LauncherCategory } from '../data/launcherCategoriesRepository'
import { launchTargetsRepository, type TargetType } from '../data/launchTargetsRepository'
import { askConfirmation } from '../platform/confirm'
import { open as openFileDialog } from '../platform/dialog'
import { programsAvailable } from '../platform/launch'
import type { LauncherLists } from './launcherLists'
import { categoryDeletion, completeSiteAddress, nameFromPath, promotedAfterDeletion } from './launcherViews'
import type { Once } from './oneAtATime'

// Programs on Linux are known by content type rather than by extension; launchers end in ".desktop".
export const PROGRAM_MIME_TYPES = [
  'application/x-executable',
  'application/x-pie-executable',
  'application/x-sharedlib',
  'application/x-shellscript',
  'text/x-python',
  'application/x-perl',
]

type ShowToast = (text: string) => void

/** The new-entry dialog: its fields, the program picked for it, and the save. */
export function useNewTargetDialog(lists: LauncherLists, saving: Ref<boolean>, showToast: ShowToast) {
  const { targetList, browserList, credentialProfilesByTarget, categoryFilter } = lists
  const newTargetOpen = ref(false)
  const newTargetType = ref<TargetType>('app')
  const newTargetName = ref('')
  const newTargetAddress = ref('')
  const newTargetBrowserId = ref('')
  const newTargetCategoryId = ref('')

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

  function takeProgram(path: string): void {
    newTargetAddress.value = path
    if (newTargetName.value === '') newTargetName.value = nameFromPath(path)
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

  return {
    newTargetOpen,
    newTargetType,
    newTargetName,
    newTargetAddress,
    newTargetBrowserId,
    newTargetCategoryId,
    openNewTargetDialog,
    chooseTargetType,
    takeProgram,
    saveNewTarget,
  }
}

/** The category manager: a new category, a rename, a deletion that keeps its entries. */
export function useCategoryManager(lists: LauncherLists, showToast: ShowToast, once: Once) {
  const { targetList, categoryList, categoryFilter } = lists
  const categoryManagerOpen = ref(false)
  const newCategoryName = ref('')
  const newCategoryParentId = ref('')
  const renamingCategoryId = ref('')
  const renameText = ref('')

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

  return {
    categoryManagerOpen,
    newCategoryName,
    newCategoryParentId,
    renamingCategoryId,
    renameText,
    createCategory,
    startCategoryRename,
    cancelCategoryRename,
    saveCategoryName,
    deleteCategory,
  }
}

/** The browser manager: a new browser program, the default, a deletion. */
export function useBrowserManager(lists: LauncherLists, showToast: ShowToast, once: Once) {
  const { targetList, browserList } = lists
  const browserManagerOpen = ref(false)
  const newBrowserName = ref('')
  const newBrowserPath = ref('')

  function takeProgram(path: string): void {
    newBrowserPath.value = path
    if (newBrowserName.value === '') newBrowserName.value = nameFromPath(path)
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

  return {
    browserManagerOpen,
    newBrowserName,
    newBrowserPath,
    takeProgram,
    addBrowserProfile,
    makeDefaultBrowser,
    deleteBrowserProfile,
  }
}

/**
 * Picks a local program for the new-entry dialog or the browser manager and hands its path to
 * `take`; a preview, which has no local programs, says so instead.
 */
export async function pickProgramPath(kind: 'app' | 'browser', take: (path: string) => void, showToast: ShowToast, once: Once): Promise<void> {
  if (!programsAvailable()) {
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
    take(path)
  })
}
