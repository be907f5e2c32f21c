import { flushPromises } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { frontendDiagnostics } from '../frontendDiagnostics'
import FeedbackCard from './FeedbackCard.vue'
import { mountInSettingsPage } from './testSettingsPage'

function mountCard(busyKey = '') {
  const { wrapper, page } = mountInSettingsPage(FeedbackCard, busyKey)
  return { wrapper, page, button: () => wrapper.get('[data-testid="export-diagnostics"]') }
}

describe('FeedbackCard', () => {
  it('shows the contact image with its alternative text', () => {
    const { wrapper } = mountCard()
    expect(wrapper.get('img').attributes('alt')).toBe('作者微信二维码')
    expect(wrapper.text()).toContain('反馈与联系')
  })

  it.each([
    ['no action runs', '', '导出诊断日志', false],
    ['its own export runs', 'diagnostics', '正在整理…', true],
    ['another action runs', 'sample-data', '导出诊断日志', true],
  ])('while %s', (_label, busyKey, label, disabled) => {
    const { button } = mountCard(busyKey)
    expect(button().text()).toBe(label)
    expect(button().attributes('disabled') !== undefined).toBe(disabled)
  })

  it.each([
    ['a written file', async () => '/home/u/log.txt', '诊断日志已导出，可以通过微信发给作者'],
    ['a cancelled dialog', async () => null, null],
    ['a refusal of the core (plain text)', () => Promise.reject('诊断日志必须保存为 .txt 文件'), '诊断日志导出失败'],
    ['the preview refusal (an error object)', () => Promise.reject(new Error('请在桌面应用中导出诊断日志')), '请在桌面应用中导出诊断日志'],
  ])('tells the user about %s and gives the busy key back', async (_label, answer, toast) => {
    let release: () => void = () => {}
    const held = new Promise<void>((resolve) => (release = resolve))
    vi.spyOn(frontendDiagnostics, 'export').mockImplementation(async () => {
      await held
      return (answer as () => Promise<string | null>)()
    })
    const { page, button } = mountCard()
    await button().trigger('click')
    // Twice before the page has drawn the busy state: one dialog.
    await button().trigger('click')
    expect(page.busyKey.value).toBe('diagnostics')
    expect(button().text()).toBe('正在整理…')
    release()
    await flushPromises()
    expect(frontendDiagnostics.export).toHaveBeenCalledTimes(1)
    expect(page.busyKey.value).toBe('')
    if (toast === null) {
      expect(page.showToast).not.toHaveBeenCalled()
    } else {
      expect(page.showToast).toHaveBeenCalledWith(toast)
    }
  })
})
