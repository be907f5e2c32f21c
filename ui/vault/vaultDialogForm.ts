import { getCurrentScope, onScopeDispose, ref } from 'vue'
import { errorText } from '../common/errorText'
import {
  MIN_MASTER_PASSWORD_LENGTH,
  PASSWORD_TOO_SHORT_MESSAGE,
  useCredentialVault,
  type CredentialVault,
} from './credentialVault'

export const VAULT_OPEN_FALLBACK = '无法打开账号保险库'

/**
 * The fields of a vault dialog and its submission, shared by the launcher and
 * the settings page. The password fields are emptied after success, on cancel
 * and when the owner goes away, so no master password lingers in the page.
 */
export function useVaultDialogForm(vault: CredentialVault = useCredentialVault()) {
  const open = ref(false)
  const password = ref('')
  const confirmation = ref('')
  const error = ref('')

  function clearFields() {
    password.value = ''
    confirmation.value = ''
  }

  function show() {
    clearFields()
    error.value = ''
    open.value = true
  }

  function close() {
    open.value = false
    clearFields()
  }

  /**
   * Checks the fields, then sets up or unlocks. `after` runs once the vault is
   * open; its failure lands in the error line like the unlock's own. False
   * when nothing was opened.
   */
  async function submit(setBusy: (busy: boolean) => void, onOpened: () => Promise<void>): Promise<boolean> {
    if (password.value.length < MIN_MASTER_PASSWORD_LENGTH) {
      error.value = PASSWORD_TOO_SHORT_MESSAGE
      return false
    }
    if (vault.status === 'uninitialized' && confirmation.value !== password.value) {
      error.value = '两次输入的主密码不一致'
      return false
    }
    setBusy(true)
    error.value = ''
    const typed = password.value
    try {
      if (vault.status === 'uninitialized') {
        await vault.setup(typed)
      } else {
        await vault.unlock(typed)
      }
      close()
      await onOpened()
      return true
    } catch (failure) {
      error.value = errorText(failure, VAULT_OPEN_FALLBACK)
      return false
    } finally {
      setBusy(false)
    }
  }

  if (getCurrentScope()) {
    onScopeDispose(clearFields)
  }

  return { open, password, confirmation, error, show, close, submit, clearFields }
}
