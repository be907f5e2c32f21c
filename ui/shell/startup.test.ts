import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { ITEMS_SQL } from '../data/itemsRepository'
import { useItemsStore } from '../items/itemsStore'
import { installSqliteService } from '../testing/sqliteService'
import { itemsLoadError, loadItems, startItemsLoad } from './startup'

let sql: ReturnType<typeof installSqliteService>
const lists = () => sql.calls.filter((call) => call.query === ITEMS_SQL.list).length

beforeEach(() => {
  setActivePinia(createPinia())
  sql = installSqliteService()
})
afterEach(() => {
  sql.db.close()
})

describe('the items load begun before the mount', () => {
  it('is taken over by the shell’s first load, and a later load (a retry) selects again', async () => {
    startItemsLoad()
    startItemsLoad()
    await loadItems()
    expect(lists()).toBe(1)
    expect(useItemsStore().initialized).toBe(true)
    await loadItems()
    expect(lists()).toBe(2)
  })

  it('keeps its failure for the banner, as the shell’s own load does', async () => {
    sql.failWhen((call) => call.query === ITEMS_SQL.list)
    startItemsLoad()
    await loadItems()
    expect(itemsLoadError.value).not.toBe('')
    expect(useItemsStore().initialized).toBe(false)
  })
})
