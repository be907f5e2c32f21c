import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, RouterView } from 'vue-router'
import { createAppRouter, MAIN_CONTENT_ID, routes } from './router'

const Host = defineComponent(() => () => h('main', { id: MAIN_CONTENT_ID, tabindex: -1 }, [h(RouterView)]))

async function mountAt(path: string) {
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  const wrapper = mount(Host, { attachTo: document.body, global: { plugins: [createPinia(), router] } })
  await flushPromises()
  return { router, wrapper }
}

describe('appRouter', () => {
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it('has the routes in their order, with no catch-all', () => {
    expect(routes.map((route) => [route.path, route.name ?? null])).toEqual([
      ['/', 'dashboard'],
      ['/tasks', 'tasks'],
      ['/calendar', 'calendar'],
      ['/focus', 'focus'],
      ['/launcher', 'launcher'],
      ['/reports', 'reports'],
      ['/settings', 'settings'],
      ['/about', null],
    ])
  })

  it.each([
    ['/', 'dashboard', '今日工作台'],
    ['/tasks', 'tasks', '待办事项'],
    ['/calendar', 'calendar', '日历'],
    ['/focus', 'focus', '专注计时'],
    ['/launcher', 'launcher', '快捷启动'],
    ['/reports', 'reports', '本地效率报告'],
    ['/settings', 'settings', '设置'],
  ])('shows %s as %s', async (path, name, eyebrow) => {
    const { router, wrapper } = await mountAt(path)
    expect(router.currentRoute.value.name).toBe(name)
    expect(wrapper.get('.page-eyebrow').text()).toBe(eyebrow)
  })

  it('leads "/about" to the about section of the settings page', async () => {
    const { router } = await mountAt('/about')
    expect(router.currentRoute.value.fullPath).toBe('/settings?section=about')
    expect(router.currentRoute.value.name).toBe('settings')
  })

  it('shows no view for a path without a route', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { router, wrapper } = await mountAt('/nowhere')
    expect(router.currentRoute.value.matched).toEqual([])
    expect(wrapper.get(`#${MAIN_CONTENT_ID}`).element.children).toHaveLength(0)
  })

  it('shows a new page from the top and gives the main area focus on the next frame', async () => {
    const { router, wrapper } = await mountAt('/settings')
    const main = wrapper.get(`#${MAIN_CONTENT_ID}`).element as HTMLElement
    vi.useFakeTimers({ toFake: ['requestAnimationFrame'] })
    // jsdom does not lay out, so the position is kept by hand.
    let position = 900
    Object.defineProperty(main, 'scrollTop', { get: () => position, set: (value: number) => (position = value) })
    ;(document.activeElement as HTMLElement | null)?.blur()

    await router.push('/reports')
    expect(main.scrollTop).toBe(0)
    expect(document.activeElement).not.toBe(main)
    vi.advanceTimersToNextFrame()
    expect(document.activeElement).toBe(main)
  })
})
