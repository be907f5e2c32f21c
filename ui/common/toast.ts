import { getCurrentScope, onScopeDispose, ref } from 'vue'

export const SETTINGS_TOAST_MS = 3_200
export const LAUNCHER_TOAST_MS = 3_600

/**
 * A page's one status line. Each text gets its whole time on screen: showing
 * a new one (even the same words again) restarts the clock, so an earlier
 * text's timer never cuts a newer one short.
 */
export function useToast(durationMs: number) {
  const toastText = ref('')
  let timer: ReturnType<typeof setTimeout> | undefined

  function stop() {
    if (timer !== undefined) {
      clearTimeout(timer)
      timer = undefined
    }
  }

  function showToast(text: string) {
    stop()
    toastText.value = text
    timer = setTimeout(() => {
      timer = undefined
      toastText.value = ''
    }, durationMs)
  }

  if (getCurrentScope()) {
    onScopeDispose(stop)
  }

  return { toastText, showToast }
}
