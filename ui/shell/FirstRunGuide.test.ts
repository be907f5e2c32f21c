import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import FirstRunGuide from './FirstRunGuide.vue'

function mountGuide(props: { open?: boolean; busy?: boolean; error?: string } = {}) {
  return mount(FirstRunGuide, { props: { open: true, busy: false, ...props }, attachTo: document.body })
}

function find(selector: string): HTMLElement | null {
  return document.body.querySelector<HTMLElement>(selector)
}

describe('FirstRunGuide', () => {
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('renders the modal dialog into the body with its texts and steps', async () => {
    mountGuide()
    await flushPromises()
    const dialog = find('[role="dialog"]')!
    expect(dialog.getAttribute('aria-modal')).toBe('true')
    expect(dialog.getAttribute('aria-labelledby')).toBe('first-run-title')
    expect(find('#first-run-title')!.textContent).toBe('先走完一条简单的工作路径')
    expect(dialog.textContent).toContain('欢迎来到栖羽台')
    expect(dialog.textContent).toContain('不用配置复杂流程，从记录一件事开始。所有业务数据默认只留在这台电脑。')
    expect(dialog.textContent).toContain('还不确定怎么用？加载一组可随时清除的示例，首页、专注记录和周报会立刻有内容。')
    const steps = [...dialog.querySelectorAll('.guide-step')].map((step) => step.textContent!.trim())
    expect(steps).toEqual([
      '1第一步写下今天要完成的事待办会同步出现在首页和日历，不必重复整理。',
      '2第二步为重要工作留一轮专注打开专注计时，完成后自动沉淀为效率记录。',
      '3第三步周末回来看看进展周报会在本机汇总完成量、专注时间与趋势。',
    ])
    // Keyboard focus starts on the primary way in.
    expect(document.activeElement).toBe(find('[data-testid="guide-blank"]'))
  })

  it('renders nothing while closed', () => {
    mountGuide({ open: false })
    expect(find('[role="dialog"]')).toBeNull()
  })

  it.each([
    ['guide-sample', 'sample'],
    ['guide-blank', 'blank'],
  ])('the button %s emits %s', (testId, event) => {
    const wrapper = mountGuide()
    find(`[data-testid="${testId}"]`)!.click()
    expect(Object.keys(wrapper.emitted())).toContain(event)
  })

  it('keeps only the close button usable while busy', () => {
    const wrapper = mountGuide({ busy: true })
    const sample = find('[data-testid="guide-sample"]') as HTMLButtonElement
    expect(sample.disabled).toBe(true)
    expect(sample.textContent!.trim()).toBe('正在准备示例…')
    expect((find('[data-testid="guide-blank"]') as HTMLButtonElement).disabled).toBe(true)
    const close = find('[aria-label="关闭首次使用引导"]') as HTMLButtonElement
    expect(close.disabled).toBe(false)
    close.click()
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  it('is not closed by Escape or a click on the backdrop', () => {
    const wrapper = mountGuide()
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    find('.guide-backdrop')!.click()
    expect(wrapper.emitted()).not.toHaveProperty('close')
    expect(find('[role="dialog"]')).not.toBeNull()
  })

  it('shows why the sample could not be loaded', () => {
    mountGuide({ error: '当前已经有使用数据。' })
    expect(find('[role="alert"]')!.textContent).toBe('当前已经有使用数据。')
  })
})
