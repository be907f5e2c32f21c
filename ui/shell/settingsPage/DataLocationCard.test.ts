import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import type { DataDirectoryStatus } from '../../data/dataDirectory'
import type { DataCardHost } from '../../data/dataDirectoryCard'
import DataLocationCard from './DataLocationCard.vue'

const status = (moveFailure: string | null | undefined): DataDirectoryStatus => ({
  path: '/home/u/.local/share/com.quillharbor.desktop',
  databaseUrl: 'sqlite:/home/u/.local/share/com.quillharbor.desktop/quillharbor.db',
  defaultPath: '/home/u/.local/share/com.quillharbor.desktop',
  isCustom: false,
  totalBytes: 2048,
  moveFailure,
})

const host = { showToast: () => {} } as unknown as DataCardHost

describe('DataLocationCard', () => {
  it.each([
    ['a move that failed at this start', '无法迁移 /a：No space left on device (os error 28)', true],
    ['no failed move', null, false],
    ['a core that does not report moves', undefined, false],
  ])('with %s', (_label, moveFailure, shown) => {
    const wrapper = mount(DataLocationCard, { props: { status: status(moveFailure), busyKey: '', host } })
    const notice = wrapper.find('[data-testid="move-failure"]')
    expect(notice.exists()).toBe(shown)
    if (shown) {
      expect(notice.attributes('role')).toBe('alert')
      expect(notice.text()).toContain(moveFailure as string)
    }
  })
})
