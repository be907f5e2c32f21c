import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import App from './App.vue'
import { installFakeBridge } from './testing/fakeBridge'

async function mountApp() {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/', component: { render: () => null } }],
  })
  await router.push('/')
  const wrapper = mount(App, { global: { plugins: [router] } })
  await flushPromises()
  return wrapper
}

describe('App', () => {
  afterEach(() => {
    delete document.documentElement.dataset.appMounted
  })

  it('marks the document and announces the mount', async () => {
    let announced = 0
    const listener = () => announced++
    window.addEventListener('quillharbor:mounted', listener)
    try {
      const wrapper = await mountApp()
      expect(document.documentElement.dataset.appMounted).toBe('true')
      expect(announced).toBe(1)
      expect(wrapper.text()).toContain('栖羽台')
    } finally {
      window.removeEventListener('quillharbor:mounted', listener)
    }
  })

  it('shows the version from the app service in the desktop shell', async () => {
    const { bridge } = installFakeBridge(async () => '0.1.3')
    const wrapper = await mountApp()
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:app|version', {})
    expect(wrapper.get('[data-testid="app-version"]').text()).toBe('0.1.3')
  })

  it('shows no version in browser preview mode or when the query fails', async () => {
    expect((await mountApp()).find('[data-testid="app-version"]').exists()).toBe(false)
    installFakeBridge(() => Promise.reject('Command plugin:app|version not allowed by ACL'))
    expect((await mountApp()).find('[data-testid="app-version"]').exists()).toBe(false)
  })
})
