import { mount } from '@vue/test-utils'
import { vi } from 'vitest'
import { defineComponent, h, ref, type Component } from 'vue'
import { provideSettingsPage, type SettingsPage } from './settingsPage'

/**
 * Mounts one card of the settings page inside a page of its own: the page's
 * busy key (starting at `busyKey`) and runBusy as the page keeps them, the
 * status line as a spy.
 */
export function mountInSettingsPage(card: Component, busyKey = '') {
  const page = {
    busyKey: ref(busyKey),
    showToast: vi.fn(),
    appVersion: ref('0.1.3'),
    dataStatus: ref(null),
    async runBusy(key: string, failureText: (failure: unknown) => string, action: () => Promise<void>) {
      page.busyKey.value = key
      try {
        await action()
      } catch (failure) {
        page.showToast(failureText(failure))
      } finally {
        if (page.busyKey.value === key) page.busyKey.value = ''
      }
    },
  } satisfies SettingsPage
  const host = defineComponent({
    setup() {
      provideSettingsPage(page)
      return () => h(card)
    },
  })
  return { wrapper: mount(host), page }
}
