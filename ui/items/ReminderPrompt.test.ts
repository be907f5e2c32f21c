import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { itemsRepository } from '../data/itemsRepository'
import App from '../shell/App.vue'
import { installSqliteService } from '../testing/sqliteService'
import ReminderPrompt from './ReminderPrompt.vue'

vi.mock('../platform/systemNotifications', () => ({ notify: vi.fn(async () => true) }))

const NOW = new Date(2025, 4, 14, 9, 0).getTime()
const MINUTE = 60_000
const reminder = { id: 'r1', itemId: 'item-1', title: '提交季度报告的最终版本并抄送所有相关同事', remindAt: NOW }

describe('ReminderPrompt', () => {
  it('shows the reminder as a modal alert with its texts and buttons in order', async () => {
    const wrapper = mount(ReminderPrompt, { props: { reminder }, attachTo: document.body })
    const card = wrapper.get('[role="alertdialog"]')
    expect(card.attributes('aria-modal')).toBe('true')
    expect(card.attributes('aria-label')).toBe('到期提醒')
    expect(wrapper.get('.reminder-heading').text()).toBe('到时间了')
    expect(wrapper.get('.reminder-title').text()).toBe(reminder.title)
    expect(wrapper.get('.reminder-copy').text()).toBe('现在处理，或者稍后再提醒。')
    expect(wrapper.get('.reminder-close').attributes('aria-label')).toBe('关闭提醒')
    const buttons = wrapper.findAll('.reminder-actions button')
    expect(buttons.map((button) => button.text())).toEqual(['标记完成', '稍后 5 分钟', '稍后 10 分钟', '稍后 30 分钟'])
    expect(buttons[0].classes()).toContain('button-primary')

    await flushPromises()
    expect(document.activeElement).toBe(card.element)

    await wrapper.get('.reminder-close').trigger('click')
    for (const button of buttons) {
      await button.trigger('click')
    }
    expect(wrapper.emitted()).toMatchObject({ close: [[]], complete: [[]], snooze: [[5], [10], [30]] })
    wrapper.unmount()
  })

  it('takes the keyboard from a field being typed in onto itself, never onto a button', async () => {
    const editor = document.createElement('input')
    document.body.append(editor)
    editor.focus()
    const wrapper = mount(ReminderPrompt, { props: { reminder }, attachTo: document.body })
    await flushPromises()
    const focused = document.activeElement as HTMLElement
    expect(focused).toBe(wrapper.get('[role="alertdialog"]').element)
    expect(focused.closest('button')).toBeNull()

    // The Enter meant for the editor lands on the dialog, which has no action for it.
    for (const type of ['keydown', 'keypress', 'keyup']) {
      focused.dispatchEvent(new KeyboardEvent(type, { key: 'Enter', bubbles: true }))
    }
    await wrapper.setProps({ reminder: { ...reminder, id: 'r2' } })
    await flushPromises()
    expect(document.activeElement).toBe(focused)
    expect(wrapper.emitted()).not.toHaveProperty('complete')
    wrapper.unmount()
    editor.remove()
  })

  it('takes no click while an action is under way', async () => {
    const wrapper = mount(ReminderPrompt, { props: { reminder, busy: true } })
    for (const button of wrapper.findAll('button')) {
      expect(button.attributes('disabled')).toBeDefined()
      await button.trigger('click')
    }
    expect(wrapper.emitted()).not.toHaveProperty('complete')
    expect(wrapper.emitted()).not.toHaveProperty('close')
  })
})

describe('the shell with a due reminder', () => {
  let sql: ReturnType<typeof installSqliteService>

  beforeEach(() => {
    vi.useFakeTimers({ now: NOW })
    sql = installSqliteService()
    // The settings file as the key-value store gives it for a new user.
    const answer = sql.bridge.invoke.getMockImplementation()!
    sql.bridge.invoke.mockImplementation(async (name, args) => {
      switch (name) {
        case 'plugin:store|load':
          return 1
        case 'plugin:store|get':
          return [null, false]
        default:
          return answer(name, args)
      }
    })
  })
  afterEach(() => {
    vi.useRealTimers()
    sql.db.close()
    delete document.documentElement.dataset.appMounted
  })

  function attention(): boolean[] {
    return sql.bridge.invoke.mock.calls
      .filter(([name]) => name === 'set_reminder_attention')
      .map(([, args]) => (args as { active: boolean }).active)
  }

  async function mountShell() {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: ['/', '/tasks', '/focus', '/calendar', '/launcher', '/reports', '/settings'].map((path) => ({
        path,
        component: defineComponent(() => () => h('p', path)),
      })),
    })
    await router.push('/')
    const wrapper = mount(App, { global: { plugins: [createPinia(), router] } })
    await vi.advanceTimersByTimeAsync(0)
    return wrapper
  }

  it('lets the window go at start, prompts due reminders and snoozes them', async () => {
    await itemsRepository.create({ title: '写周报', startAt: NOW, priority: 'high', reminderAt: NOW - MINUTE })
    const wrapper = await mountShell()

    expect(wrapper.get('.reminder-title').text()).toBe('写周报')
    expect(attention()).toEqual([false, true])

    vi.setSystemTime(NOW + 1000)
    await wrapper.findAll('.reminder-actions button')[1].trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(wrapper.find('.reminder-layer').exists()).toBe(false)
    expect(attention()).toEqual([false, true, false])

    // Five minutes later, at the latest with the next poll, it is back.
    await vi.advanceTimersByTimeAsync(5 * MINUTE + 15_000)
    expect(wrapper.get('.reminder-title').text()).toBe('写周报')
    expect(attention()).toEqual([false, true, false, true])

    wrapper.unmount()
    expect(attention()).toEqual([false, true, false, true, false])
    const calls = sql.calls.length
    await vi.advanceTimersByTimeAsync(60_000)
    expect(sql.calls).toHaveLength(calls)
  })
})
