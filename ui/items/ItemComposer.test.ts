import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { WorkItem } from '../data/itemsRepository'
import ItemComposer from './ItemComposer.vue'
import { TIME_MISSING, type ComposedItem } from './itemForm'

vi.stubEnv('TZ', 'Asia/Shanghai')

const local = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime()

function deferred() {
  let resolve!: () => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<void>((ok, fail) => {
    resolve = ok
    reject = fail
  })
  return { promise, resolve, reject }
}

function item(fields: Partial<WorkItem>): WorkItem {
  return {
    id: 'i1',
    itemType: 'event',
    title: '周会',
    notes: '议程',
    startAt: local(2024, 5, 20, 10, 0),
    endAt: null,
    dueAt: null,
    allDay: false,
    timezone: 'Asia/Shanghai',
    priority: 'high',
    status: 'pending',
    completedAt: null,
    reminderAt: null,
    recurrenceRule: 'weekly',
    createdAt: 0,
    updatedAt: 0,
    ...fields,
  }
}

function mountComposer(props: Record<string, unknown>) {
  return mount(ItemComposer, {
    props: { open: true, ...props },
    global: { stubs: { teleport: true } },
    attachTo: document.body,
  })
}

afterEach(() => {
  document.body.innerHTML = ''
})

describe('ItemComposer', () => {
  it('saves a new item once however often it is submitted while the save is under way', async () => {
    const save = deferred()
    const onSave = vi.fn((_input: ComposedItem) => save.promise)
    const wrapper = mountComposer({ onSave, initialDate: '2024-06-02' })
    await wrapper.get('input[name="title"]').setValue('整理需求文档')
    const submit = () => wrapper.get('button[type="submit"]')
    expect(submit().text()).toBe('保存安排')

    await submit().trigger('click')
    await submit().trigger('click')
    await wrapper.get('form').trigger('submit')
    expect(onSave).toHaveBeenCalledOnce()
    expect(submit().attributes('disabled')).toBeDefined()

    save.resolve()
    await flushPromises()
    expect(submit().attributes('disabled')).toBeUndefined()
    expect(onSave.mock.calls[0][0]).toEqual({
      title: '整理需求文档',
      notes: '',
      startAt: local(2024, 6, 2, 9, 0, 0),
      priority: 'medium',
      itemType: 'task',
      reminderAt: local(2024, 6, 2, 8, 50, 0),
      recurrenceRule: 'none',
    })
  })

  it('stays open with what was typed after a failed save, and can be saved again', async () => {
    const onSave = vi.fn().mockRejectedValueOnce('无法写入数据库').mockResolvedValueOnce(undefined)
    const report = vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = mountComposer({ onSave })
    await wrapper.get('input[name="title"]').setValue('写周报')
    await wrapper.get('textarea[name="notes"]').setValue('先列提纲')
    await wrapper.get('form').trigger('submit')
    await flushPromises()
    expect(wrapper.emitted('close')).toBeUndefined()
    expect(report).toHaveBeenCalledOnce()
    expect((wrapper.get('input[name="title"]').element as HTMLInputElement).value).toBe('写周报')
    expect((wrapper.get('textarea[name="notes"]').element as HTMLTextAreaElement).value).toBe('先列提纲')

    await wrapper.get('form').trigger('submit')
    await flushPromises()
    expect(onSave).toHaveBeenCalledTimes(2)
  })

  it.each([
    ['a title of spaces', 'input[name="title"]', '   ', ''],
    ['no time', 'input[name="time"]', '', TIME_MISSING],
  ])('cannot be saved with %s', async (_case, field, value, message) => {
    const onSave = vi.fn()
    const wrapper = mountComposer({ onSave })
    if (field !== 'input[name="title"]') await wrapper.get('input[name="title"]').setValue('写周报')
    await wrapper.get(field).setValue(value)
    expect(wrapper.get('button[type="submit"]').attributes('disabled')).toBeDefined()
    expect(wrapper.find('.field-error').exists() ? wrapper.get('.field-error').text() : '').toBe(message)
    await wrapper.get('form').trigger('submit')
    expect(onSave).not.toHaveBeenCalled()
  })

  it('keeps an edited item’s own lead and shows the first date of a repeating item', async () => {
    const onSave = vi.fn()
    const start = local(2024, 5, 20, 10, 0)
    const wrapper = mountComposer({ onSave, item: item({ reminderAt: start - 7 * 60_000 }) })
    expect(wrapper.get('.card-kicker').text()).toBe('调整安排')
    expect(wrapper.get('h2').text()).toBe('编辑事项')
    expect(wrapper.text()).toContain('首次日期')
    expect(wrapper.text()).toContain('完成本次后，自动生成下周同一星期、同一时间的安排。')
    const lead = wrapper.get('select[name="lead"]').element as HTMLSelectElement
    expect(lead.selectedOptions[0].textContent).toBe('保留当前提醒时间')

    await wrapper.get('form').trigger('submit')
    expect(onSave.mock.calls[0][0]).toMatchObject({ startAt: start, reminderAt: start - 7 * 60_000, itemType: 'event' })
    expect(wrapper.get('button[type="submit"]').text()).toBe('保存修改')
  })

  it('offers no reminder for an item whose reminder was delivered', () => {
    const wrapper = mountComposer({ item: item({ reminderAt: null }) })
    const lead = wrapper.get('select[name="lead"]').element as HTMLSelectElement
    expect(lead.selectedOptions[0].textContent).toBe('不提醒')
    expect([...lead.options].map((option) => option.textContent)).not.toContain('保留当前提醒时间')
  })

  it('starts every opening afresh and focuses the title', async () => {
    const wrapper = mountComposer({ initialDate: '2024-06-02' })
    await flushPromises()
    expect(document.activeElement).toBe(wrapper.get('input[name="title"]').element)
    await wrapper.get('input[name="title"]').setValue('草稿')
    await wrapper.setProps({ open: false })
    await wrapper.setProps({ open: true, initialDate: '2024-06-03' })
    expect((wrapper.get('input[name="title"]').element as HTMLInputElement).value).toBe('')
    expect((wrapper.get('input[name="date"]').element as HTMLInputElement).value).toBe('2024-06-03')
  })

  it.each([
    ['the cancel button', (w: ReturnType<typeof mountComposer>) => w.findAll('button').find((b) => b.text() === '取消')!.trigger('click'), 1],
    ['the close button', (w: ReturnType<typeof mountComposer>) => w.get('button[aria-label="关闭"]').trigger('click'), 1],
    ['Escape in the card', (w: ReturnType<typeof mountComposer>) => w.get('input[name="title"]').trigger('keydown', { key: 'Escape' }), 1],
    ['a press on the backdrop', (w: ReturnType<typeof mountComposer>) => w.get('.modal-backdrop').trigger('mousedown'), 1],
    ['a press on the card', (w: ReturnType<typeof mountComposer>) => w.get('.modal-card').trigger('mousedown'), 0],
  ])('closes on %s', async (_case, act, closes) => {
    const wrapper = mountComposer({})
    await act(wrapper)
    expect(wrapper.emitted('close')?.length ?? 0).toBe(closes)
  })
})
