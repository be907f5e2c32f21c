import { markRaw, onMounted, onUnmounted, ref, type UnwrapNestedRefs } from 'vue'
import { LAUNCHER_TOAST_MS, useToast } from '../common/toast'
import { launcherAccounts, type LauncherAccountContext, type LauncherVaultState } from './launcherAccounts'
import { pickProgramPath, useBrowserManager, useCategoryManager, useNewTargetDialog } from './launcherDialogs'
import { useLaunching } from './launcherLaunching'
import { useLauncherLists } from './launcherLists'
import { useTargetEdits } from './launcherTargetEdits'
import { oneAtATime } from './oneAtATime'

export { PROGRAM_MIME_TYPES } from './launcherDialogs'
export { LAUNCH_REPEAT_MS } from './launcherLaunching'

/**
 * The launcher page's state and operations, put together from its parts: the lists and their
 * filter, launching, the cards' edits, and the dialogs. The dialogs work on the same state;
 * the account parts of the vault reach it through the account context.
 */
export function useLauncherPage() {
  const accounts = launcherAccounts()
  const { toastText, showToast } = useToast(LAUNCHER_TOAST_MS)
  const once = oneAtATime()
  const saving = ref(false)
  const vaultStatus = ref<LauncherVaultState>('unavailable')

  const lists = useLauncherLists()
  const accountContext: LauncherAccountContext = {
    targetList: lists.targetList,
    credentialProfilesByTarget: lists.credentialProfilesByTarget,
    saving,
    vaultStatus,
    showToast,
  }
  const { launchTarget } = useLaunching(lists, showToast, once)
  const edits = useTargetEdits(lists, accounts, accountContext, vaultStatus, showToast, once)
  const { takeProgram: takeTargetProgram, ...newTarget } = useNewTargetDialog(lists, saving, showToast)
  const categories = useCategoryManager(lists, showToast, once)
  const { takeProgram: takeBrowserProgram, ...browsers } = useBrowserManager(lists, showToast, once)

  function pickProgram(kind: 'app' | 'browser'): Promise<void> {
    return pickProgramPath(kind, kind === 'browser' ? takeBrowserProgram : takeTargetProgram, showToast, once)
  }

  let unsubscribe: (() => void) | undefined
  onMounted(() => {
    unsubscribe = accounts.subscribeVaultStatus((status) => {
      vaultStatus.value = status
    })
    void lists.loadLauncher()
  })
  onUnmounted(() => unsubscribe?.())

  const { findTarget: _findTarget, ...listState } = lists
  return {
    // Kept raw: the account parts take the refs themselves, not their values.
    accounts: markRaw(accounts),
    accountContext: markRaw(accountContext),
    // Read only by the status line itself: a new text redraws the line, not the page's 500 cards.
    toast: markRaw({ text: toastText }),
    showToast,
    saving,
    vaultStatus,
    ...listState,
    launchTarget,
    ...edits,
    ...newTarget,
    pickProgram,
    ...categories,
    ...browsers,
  }
}

export type LauncherPage = ReturnType<typeof useLauncherPage>

/** The page as the view and its dialogs hold it: made reactive, so its refs read as plain values. */
export type LauncherPageState = UnwrapNestedRefs<LauncherPage>
