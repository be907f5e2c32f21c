import type { Ref } from 'vue'
import { credentialProfilesRepository } from '../data/credentialProfilesRepository'
import { launchTargetsRepository, type LaunchTarget } from '../data/launchTargetsRepository'
import { askConfirmation } from '../platform/confirm'
import type { LauncherAccountContext, LauncherAccounts, LauncherVaultState } from './launcherAccounts'
import type { LauncherLists } from './launcherLists'
import type { Once } from './oneAtATime'

/** What a card changes of its entry: the pin, the browser, the category, and its deletion. */
export function useTargetEdits(
  lists: LauncherLists,
  accounts: LauncherAccounts,
  accountContext: LauncherAccountContext,
  vaultStatus: Ref<LauncherVaultState>,
  showToast: (text: string) => void,
  once: Once,
) {
  const { targetList, credentialProfilesByTarget, findTarget } = lists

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

  return { toggleTargetFavorite, changeTargetBrowser, changeTargetCategory, deleteTarget }
}
