// Checked by the page's type check (vue-tsc, in the page build), never run. Each call marked
// below must fail to type-check: if the types taken from the core's contract stopped catching
// one of these faults, the marked line would compile and the build would fail.
import { call, invokeCommand } from './commands'
import type { OnlyCoreCommands } from './contract'

export function faultsTheTypeCheckCatches(): void {
  // @ts-expect-error a renamed key
  void call('schedule_data_directory_change', { target: '/x' })
  // @ts-expect-error a key of another type
  void call('schedule_data_directory_change', { path: ['/x'] })
  // @ts-expect-error a required key left out
  void call('schedule_data_directory_change', {})
  // @ts-expect-error an extra key beside the right one
  void call('plugin:vault|save', { snapshotPath: '/x', password: 'p' })
  // @ts-expect-error a command the core lacks
  void call('schedule_data_move', { path: '/x' })
  // @ts-expect-error a command of the core whose answer no wrapper declares
  void call('plugin:app|shell_version')
  // @ts-expect-error a service's command called as an own command
  void invokeCommand('plugin:app|version')
  // @ts-expect-error an answer declared for a command the core lacks
  const unknownAnswer: OnlyCoreCommands<{ 'plugin:sql|selekt': unknown }> = true
  void unknownAnswer
}

// The answers of these commands are declared in the wrappers (sql.ts, app.ts), which this file
// does not import: the whole page's check sees them all the same.
export function soundCallsPass(): void {
  void call('schedule_data_directory_change', { path: '/x' })
  void call('plugin:sql|select', { db: 'sqlite:x.db', query: 'SELECT 1', values: [] })
  void call('plugin:app|version')
  void invokeCommand('get_data_directory')
  const known: OnlyCoreCommands<{ 'plugin:sql|select': unknown }> = true
  void known
}
