import { markRaw, ref, watch } from 'vue'
import { defineStore } from 'pinia'
import { credentialProfilesRepository, type CredentialProfile } from '../data/credentialProfilesRepository'
import type { LaunchTarget } from '../data/launchTargetsRepository'
import type { LauncherAccountContext, LauncherAccounts } from '../launcher/launcherAccounts'
import { defaultCredentialOf } from '../launcher/launcherViews'
import { askConfirmation } from '../platform/confirm'
import { errorText } from '../common/errorText'
import { useCredentialVault, type CredentialField, type CredentialVault, type SavedCredential } from './credentialVault'
import { useVaultDialogForm } from './vaultDialogForm'

type ProfilesRepository = Pick<
  typeof credentialProfilesRepository,
  'list' | 'create' | 'updateLabel' | 'setDefault' | 'remove'
>

export const PREVIEW_REFUSAL = '账号保护功能只能在桌面应用中使用。'
const FIELD_NAMES: Record<CredentialField, string> = { account: '账号', password: '密码' }

const emptyForm = (): SavedCredential => ({ account: '', password: '' })

/**
 * The launcher page's account parts: its vault dialog, the account manager and
 * quick copy. One flow serves the page's whole life; the dialogs component
 * shows its state.
 */
export function createLauncherAccountFlow(
  vault: CredentialVault = useCredentialVault(),
  repository: ProfilesRepository = credentialProfilesRepository,
) {
  const dialog = useVaultDialogForm(vault)
  const vaultBusy = ref(false)
  let pendingAction: (() => Promise<void>) | null = null

  const accountManagerOpen = ref(false)
  const accountManagerTarget = ref<LaunchTarget | null>(null)
  const accountFormOpen = ref(false)
  const editedProfile = ref<CredentialProfile | null>(null)
  const accountLabel = ref('')
  const accountForm = ref<SavedCredential>(emptyForm())
  const passwordVisible = ref(false)
  // A profile created by a save whose secret then failed: the retry relabels it instead of
  // adding another row.
  let unsavedProfile: CredentialProfile | null = null
  let context: LauncherAccountContext | null = null

  function toast(text: string) {
    context?.showToast(text)
  }

  function profilesOf(target: LaunchTarget): CredentialProfile[] {
    return context?.credentialProfilesByTarget.value[target.id] ?? []
  }

  function setProfiles(target: LaunchTarget, profiles: CredentialProfile[]) {
    if (!context) return
    context.credentialProfilesByTarget.value = { ...context.credentialProfilesByTarget.value, [target.id]: profiles }
    const shown = context.targetList.value.find((each) => each.id === target.id) ?? target
    shown.credentialCount = profiles.length
    target.credentialCount = profiles.length
  }

  function clearAccountForm() {
    unsavedProfile = null
    accountLabel.value = ''
    accountForm.value = emptyForm()
    passwordVisible.value = false
  }

  function openVaultDialog(owner: LauncherAccountContext, action?: () => Promise<void>) {
    context = owner
    if (vault.status === 'unavailable') {
      toast(PREVIEW_REFUSAL)
      return
    }
    pendingAction = action ?? null
    dialog.show()
  }

  function closeVaultDialog() {
    dialog.close()
  }

  function submitVaultDialog() {
    return dialog.submit(
      (busy) => {
        vaultBusy.value = busy
      },
      async () => {
        toast('账号保险库已打开')
        const action = pendingAction
        pendingAction = null
        if (action) await action()
      },
    )
  }

  async function openAccountManager(owner: LauncherAccountContext, target: LaunchTarget): Promise<void> {
    context = owner
    if (vault.status !== 'unlocked') {
      openVaultDialog(owner, () => openAccountManager(owner, target))
      return
    }
    accountManagerTarget.value = target
    try {
      setProfiles(target, await repository.list(target.id))
    } catch {
      // The list as the page loaded it stays on show.
    }
    accountFormOpen.value = false
    clearAccountForm()
    accountManagerOpen.value = true
  }

  function closeAccountManager() {
    accountManagerOpen.value = false
    accountFormOpen.value = false
    editedProfile.value = null
    clearAccountForm()
  }

  function openAccountForm() {
    editedProfile.value = null
    clearAccountForm()
    accountFormOpen.value = true
  }

  function backToList() {
    accountFormOpen.value = false
    editedProfile.value = null
    clearAccountForm()
  }

  async function editAccount(profile: CredentialProfile) {
    try {
      const saved = await vault.getCredential(profile.id)
      editedProfile.value = profile
      accountLabel.value = profile.label
      accountForm.value = saved ?? emptyForm()
      passwordVisible.value = false
      accountFormOpen.value = true
    } catch {
      // A locked vault keeps the list; the next copy tells why.
    }
  }

  const canSave = () =>
    accountManagerTarget.value !== null &&
    accountLabel.value.trim() !== '' &&
    accountForm.value.account.trim() !== '' &&
    accountForm.value.password !== '' &&
    !(context?.saving.value ?? false)

  async function saveAccount() {
    const target = accountManagerTarget.value
    if (!target || !context || !canSave()) return
    const saving = context.saving
    saving.value = true
    try {
      // A locked vault stops the save before any row is written.
      vault.requireStore()
      const label = accountLabel.value.trim()
      let profile = editedProfile.value ?? unsavedProfile
      if (profile) {
        await repository.updateLabel(profile.id, label)
        profile.label = label
        setProfiles(target, [...profilesOf(target)])
      } else {
        profile = await repository.create(target.id, label)
        setProfiles(target, [...profilesOf(target), profile])
        unsavedProfile = profile
      }
      await vault.saveCredential(profile.id, {
        account: accountForm.value.account.trim(),
        password: accountForm.value.password,
      })
      accountFormOpen.value = false
      editedProfile.value = null
      clearAccountForm()
      toast('账号已安全保存')
    } catch {
      // Not shown: the form stays open with what was typed.
    } finally {
      saving.value = false
    }
  }

  async function deleteAccount(profile: CredentialProfile) {
    const target = accountManagerTarget.value
    if (!target) return
    if (!(await askConfirmation(`确定删除账号“${profile.label}”吗？`))) return
    try {
      // The record goes first: a locked vault stops the deletion before the row.
      await vault.removeCredential(profile.id)
      await repository.remove(profile.id)
      setProfiles(
        target,
        profilesOf(target).filter((each) => each.id !== profile.id),
      )
      backToList()
      toast('账号已删除')
    } catch {
      // Not shown.
    }
  }

  async function setDefaultAccount(profile: CredentialProfile) {
    const target = accountManagerTarget.value
    if (!target) return
    try {
      await repository.setDefault(target.id, profile.id)
      setProfiles(
        target,
        profilesOf(target).map((each) => ({ ...each, isDefault: each.id === profile.id })),
      )
      toast(`${profile.label} 已设为默认`)
    } catch {
      // Not shown.
    }
  }

  async function copyCredentialField(profile: CredentialProfile, field: CredentialField) {
    try {
      await vault.copyField(profile.id, field)
      toast(`${FIELD_NAMES[field]}已复制，30 秒后清空剪贴板`)
    } catch (failure) {
      toast(errorText(failure, '复制失败'))
    }
  }

  async function quickCopy(owner: LauncherAccountContext, target: LaunchTarget, field: CredentialField) {
    context = owner
    const profile = defaultCredentialOf(profilesOf(target))
    if (profile) {
      await copyCredentialField(profile, field)
    } else {
      await openAccountManager(owner, target)
    }
  }

  /** Gone with the page: nothing typed stays behind in memory. */
  function release() {
    dialog.close()
    pendingAction = null
    closeAccountManager()
  }

  return {
    dialog,
    vaultBusy,
    accountManagerOpen,
    accountManagerTarget,
    accountFormOpen,
    editedProfile,
    accountLabel,
    accountForm,
    passwordVisible,
    context: () => context,
    profilesOf,
    canSave,
    openVaultDialog,
    closeVaultDialog,
    submitVaultDialog,
    openAccountManager,
    closeAccountManager,
    openAccountForm,
    backToList,
    editAccount,
    saveAccount,
    deleteAccount,
    setDefaultAccount,
    copyCredentialField,
    quickCopy,
    release,
  }
}

export type LauncherAccountFlow = ReturnType<typeof createLauncherAccountFlow>

/** The parts the launcher page plugs in. */
export function launcherVaultAccounts(
  flow: LauncherAccountFlow,
  dialogs: LauncherAccounts['dialogs'],
  vault: CredentialVault = useCredentialVault(),
): LauncherAccounts {
  return {
    subscribeVaultStatus: (onStatus) => watch(() => vault.status, onStatus, { immediate: true, flush: 'sync' }),
    removeCredential: (profileId) => vault.removeCredential(profileId),
    removeCredentials: (profileIds) => vault.removeCredentials(profileIds),
    quickCopy: (context, target, field) => flow.quickCopy(context, target, field),
    openAccountManager: (context, target) => void flow.openAccountManager(context, target),
    openVaultDialog: (context, pending) => flow.openVaultDialog(context, pending),
    dialogs,
  }
}

/**
 * The launcher page's one account flow, shared by its dialogs and the parts it plugs in; it
 * lives as long as the page and is released with it. Kept raw: its dialogs read its refs.
 */
export const useLauncherAccountFlow = defineStore('launcherAccountFlow', () => {
  const flow = markRaw(createLauncherAccountFlow())
  function dispose(): void {
    flow.release()
  }
  return { flow, dispose }
})
