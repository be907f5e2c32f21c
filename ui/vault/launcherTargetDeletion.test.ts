import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import type { LauncherAccounts } from '../launcher/launcherAccounts'
import { installSqliteService } from '../testing/sqliteService'

// Deleting an entry over a real database: the accounts removed from the vault are the ones
// the database holds at that moment, in one call (one write of the vault).

const T0 = new Date(2025, 4, 14, 8, 0).getTime()
let sql: ReturnType<typeof installSqliteService> | undefined

function insertProfile(id: string, at: number) {
  sql!.write(
    'INSERT INTO credential_profiles (id, target_id, label, credential_ref, is_default, created_at, updated_at) VALUES ($1, $2, $3, $4, 0, $5, $5)',
    id, 't1', `账号 ${id}`, `credential:${id}`, at,
  )
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(T0 + 60_000)
  vi.stubGlobal('confirm', vi.fn(async () => true))
  sql = installSqliteService()
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  sql?.db.close()
  sql = undefined
  document.body.innerHTML = ''
})

it('re-lists the accounts and removes all their records with one call before the row', async () => {
  sql!.write(
    'INSERT INTO launch_targets (id, target_type, name, target, favorite, sort_order, created_at, updated_at) VALUES ($1, $2, $3, $4, 0, 0, $5, $5)',
    't1', 'site', '邮箱', 'https://mail.example/', T0,
  )
  insertProfile('p1', T0)
  vi.resetModules()
  const { provideLauncherAccounts } = await import('../launcher/launcherAccounts')
  const order: string[] = []
  const accounts: LauncherAccounts = {
    subscribeVaultStatus: (onStatus) => (onStatus('unlocked'), () => {}),
    removeCredential: vi.fn(async () => {}),
    removeCredentials: vi.fn(async (ids: string[]) => {
      order.push(`vault:${ids.join(',')}`)
    }),
    quickCopy: vi.fn(),
    openAccountManager: vi.fn(),
    openVaultDialog: vi.fn(),
    dialogs: null,
  }
  provideLauncherAccounts(accounts)
  const { default: LauncherView } = await import('../launcher/LauncherView.vue')
  const wrapper = mount(LauncherView, { global: { stubs: { teleport: true } }, attachTo: document.body })
  await flushPromises()
  // An account added elsewhere after the page loaded its lists.
  insertProfile('p2', T0 + 1)
  sql!.bridge.invoke.mockClear()

  await wrapper.get('[data-target-id="t1"] [aria-label="删除入口"], [data-target-id="t1"] [title="删除入口"]').trigger('click')
  await flushPromises()

  expect(accounts.removeCredentials).toHaveBeenCalledTimes(1)
  expect(order).toEqual(['vault:p1,p2'])
  expect(accounts.removeCredential).not.toHaveBeenCalled()
  expect(sql!.db.prepare('SELECT COUNT(*) AS n FROM launch_targets').all()).toEqual([{ n: 0 }])
  expect(sql!.db.prepare('SELECT COUNT(*) AS n FROM credential_profiles').all()).toEqual([{ n: 0 }])
  wrapper.unmount()
})
