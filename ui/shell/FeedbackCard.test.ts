import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import FeedbackCard from './FeedbackCard.vue'
import { frontendDiagnostics } from './frontendDiagnostics'

function mountCard(busyKey = '') {
  const host = { showToast: vi.fn(), setBusy: vi.fn(), clearBusy: vi.fn() }
  const wrapper = mount(FeedbackCard, { props: { busyKey, host } })
  return { wrapper, host, button: () => wrapper.get('[data-testid="export-diagnostics"]') }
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
    vi.spyOn(frontendDiagnostics, 'export').mockImplementation(answer as () => Promise<string | null>)
    const { host, button } = mountCard()
    await button().trigger('click')
    await flushPromises()
    expect(host.setBusy).toHaveBeenCalledWith('diagnostics')
    expect(host.clearBusy).toHaveBeenCalledWith('diagnostics')
    if (toast === null) {
      expect(host.showToast).not.toHaveBeenCalled()
    } else {
      expect(host.showToast).toHaveBeenCalledWith(toast)
    }
  })
})
