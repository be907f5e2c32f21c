import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import App from './App.vue'
import { ONBOARDING_COMPLETED_KEY, ONBOARDING_REPLAY_KEY } from './onboardingFlags'
import { answerByName, installFakeBridge } from '../testing/fakeBridge'
import { useUpdaterStore } from './updater'

// The shell's handlers of the guide's events, around a decision that opens it.
vi.mock('./startup', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./startup')>()),
  loadItems: vi.fn(async () => {}),
  initializeVault: vi.fn(async () => {}),
  lockVault: vi.fn(async () => {}),
  decideFirstRunGuide: vi.fn(async () => true),
  loadSampleWorkspace: vi.fn(async () => {}),
  startReminderPoller: vi.fn(() => () => {}),
  checkForUpdateSilently: vi.fn(async () => {}),
}))

const startup = await import('./startup')

async function mountApp() {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/', component: defineComponent(() => () => h('p', 'home')) }],
  })
  await router.push('/')
  const pinia = createPinia()
  setActivePinia(pinia)
  const wrapper = mount(App, { global: { plugins: [pinia, router] }, attachTo: document.body })
  await flushPromises()
  // The guide is fetched when it first opens.
  await vi.dynamicImportSettled()
  await flushPromises()
  return wrapper
}

function button(testId: string): HTMLButtonElement {
  return document.body.querySelector<HTMLButtonElement>(`[data-testid="${testId}"]`)!
}

const dialog = () => document.body.querySelector('[role="dialog"]')

describe('App and the first-run guide', () => {
  beforeEach(() => {
    localStorage.clear()
    localStorage.setItem(ONBOARDING_REPLAY_KEY, 'true')
  })
  afterEach(() => {
    document.body.innerHTML = ''
    vi.mocked(startup.loadSampleWorkspace).mockReset()
  })

  it.each([['blank', 'guide-blank'], ['close', '']])('"%s" completes the guide and closes it', async (_label, testId) => {
    const wrapper = await mountApp()
    expect(dialog()).not.toBeNull()
    if (testId) button(testId).click()
    else document.body.querySelector<HTMLButtonElement>('[aria-label="关闭首次使用引导"]')!.click()
    await flushPromises()
    expect(dialog()).toBeNull()
    expect(localStorage.getItem(ONBOARDING_COMPLETED_KEY)).toBe('true')
    expect(localStorage.getItem(ONBOARDING_REPLAY_KEY)).toBeNull()
    wrapper.unmount()
  })

  it('closes after a sample load and shows busy meanwhile', async () => {
    let finish: () => void = () => {}
    vi.mocked(startup.loadSampleWorkspace).mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)))
    const wrapper = await mountApp()
    // Twice before the page has drawn the busy state.
    button('guide-sample').click()
    button('guide-sample').click()
    await flushPromises()
    expect(startup.loadSampleWorkspace).toHaveBeenCalledTimes(1)
    expect(button('guide-sample').disabled).toBe(true)
    finish()
    await flushPromises()
    expect(dialog()).toBeNull()
    expect(localStorage.getItem(ONBOARDING_COMPLETED_KEY)).toBe('true')
    wrapper.unmount()
  })

  it.each([
    ['an error object', new Error('当前已经有使用数据。为避免混入真实记录，只能在空白工位中加载示例。'), '当前已经有使用数据。为避免混入真实记录，只能在空白工位中加载示例。'],
    ['a plain text of the core', 'database error: disk full', '无法加载示例数据'],
  ])('keeps the guide open with the reason after %s', async (_label, failure, shown) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.mocked(startup.loadSampleWorkspace).mockRejectedValue(failure)
    const wrapper = await mountApp()
    button('guide-sample').click()
    await flushPromises()
    expect(dialog()).not.toBeNull()
    expect(button('guide-sample').disabled).toBe(false)
    expect(document.body.querySelector('[role="dialog"] [role="alert"]')!.textContent).toBe(shown)
    expect(localStorage.getItem(ONBOARDING_COMPLETED_KEY)).toBeNull()
    wrapper.unmount()
  })
})

describe('App, the guide and an update offered at the first start', () => {
  beforeEach(() => {
    localStorage.clear()
    localStorage.setItem(ONBOARDING_REPLAY_KEY, 'true')
    installFakeBridge(
      answerByName({
        'plugin:updater|check': () => ({ version: '0.2.0', currentVersion: '0.1.3', rawJson: {}, rid: 1, installable: true }),
      }),
    )
  })
  afterEach(() => {
    document.body.innerHTML = ''
    vi.unstubAllGlobals()
  })

  const updatePrompt = () => document.body.querySelector('[aria-labelledby="update-prompt-heading"]')
  const modals = () => document.body.querySelectorAll('[aria-modal="true"]').length

  it('waits for the guide to close, and only then takes the focus', async () => {
    const wrapper = await mountApp()
    expect(await useUpdaterStore().checkForUpdate(true)).toBe(true)
    await flushPromises()
    await vi.dynamicImportSettled()
    await flushPromises()
    // Only the guide: an Enter now cannot reach a hidden "下载并安装".
    expect(updatePrompt()).toBeNull()
    expect(modals()).toBe(1)
    expect(document.activeElement?.textContent ?? '').not.toContain('下载并安装')

    document.body.querySelector<HTMLButtonElement>('[aria-label="关闭首次使用引导"]')!.click()
    await flushPromises()
    await vi.dynamicImportSettled()
    await flushPromises()
    expect(dialog()?.getAttribute('aria-labelledby')).toBe('update-prompt-heading')
    expect(modals()).toBe(1)
    expect(document.activeElement?.textContent).toContain('下载并安装')
    wrapper.unmount()
  })
})
