import { answerByName, installFakeBridge } from './fakeBridge'

export const DATA_PATH = '/home/user/.local/share/com.quillharbor.desktop'
export const SNAPSHOT_PATH = `${DATA_PATH}/credentials.hold`

/**
 * The core's vault, store, path, clipboard and data-folder commands, in memory.
 * A sealed file opens only with the password that saved it, as the real one.
 */
export function installFakeVaultCore() {
  const files = new Map<string, { password: string; clients: Map<string, Map<string, number[]>> }>()
  const open = new Map<string, { password: string; clients: Map<string, Map<string, number[]>> }>()
  const meta: Record<string, unknown> = {}
  const calls: string[] = []
  const failures: Partial<Record<string, string>> = {}
  const state = { clipboard: null as string | null, clipboardLabel: '' }

  function snapshot(args: Record<string, unknown>) {
    const found = open.get(args.snapshotPath as string)
    if (!found) throw '账号保险库没有打开'
    return found
  }
  function client(args: Record<string, unknown>) {
    const found = snapshot(args).clients.get(args.client as string)
    if (!found) throw '保险库中没有这个客户端'
    return found
  }
  function track(name: string, body: (args: Record<string, unknown>) => unknown) {
    return (args: Record<string, unknown>) => {
      calls.push(name)
      const failure = failures[name]
      if (failure !== undefined) throw failure
      return body(args)
    }
  }
  const copy = (clients: Map<string, Map<string, number[]>>) =>
    new Map([...clients].map(([name, records]) => [name, new Map(records)]))

  const fake = installFakeBridge(
    answerByName({
      get_data_directory: () => ({ path: DATA_PATH, databaseUrl: '', defaultPath: DATA_PATH, isCustom: false, totalBytes: 0 }),
      'plugin:path|join': (args) => (args.paths as string[]).join('/'),
      'plugin:store|load': () => 1,
      'plugin:store|get': (args) => [meta[args.key as string] ?? null, args.key as string in meta],
      'plugin:store|set': track('store.set', (args) => {
        meta[args.key as string] = args.value
        return null
      }),
      'plugin:store|save': track('store.save', () => null),
      'plugin:vault|initialize': track('initialize', (args) => {
        const path = args.snapshotPath as string
        if (path !== SNAPSHOT_PATH) throw '只能使用数据文件夹中的账号保险库文件'
        const file = files.get(path)
        if (file && file.password !== args.password) throw 'the vault cannot be opened with this key'
        open.set(path, { password: args.password as string, clients: file ? copy(file.clients) : new Map() })
        return null
      }),
      'plugin:vault|load_client': track('load_client', (args) => (client(args), null)),
      'plugin:vault|create_client': track('create_client', (args) => {
        const found = snapshot(args)
        if (!found.clients.has(args.client as string)) found.clients.set(args.client as string, new Map())
        return null
      }),
      'plugin:vault|get_store_record': track('get', (args) => client(args).get(args.key as string) ?? null),
      'plugin:vault|save_store_record': track('insert', (args) => {
        // The declared form: bytes, which the bridge carries as base64. (Told by its tag:
        // the test environment's encoder makes them in another realm.)
        if (Object.prototype.toString.call(args.value) !== '[object Uint8Array]') {
          throw 'invalid args `value` for command `save_store_record`'
        }
        client(args).set(args.key as string, Array.from(args.value as Uint8Array))
        return null
      }),
      'plugin:vault|remove_store_record': track('remove', (args) => {
        client(args).delete(args.key as string)
        return null
      }),
      'plugin:vault|save': track('save', (args) => {
        const found = snapshot(args)
        files.set(args.snapshotPath as string, { password: found.password, clients: copy(found.clients) })
        return null
      }),
      'plugin:vault|destroy': track('destroy', (args) => {
        open.delete(args.snapshotPath as string)
        return null
      }),
      'plugin:clipboard|write_text': track('clipboard.write', (args) => {
        state.clipboard = args.text as string
        state.clipboardLabel = args.label as string
        return null
      }),
      'plugin:clipboard|read_text': () => state.clipboard,
      'plugin:clipboard|clear': track('clipboard.clear', () => {
        state.clipboard = null
        return null
      }),
    }),
  )
  return { ...fake, files, open, meta, calls, failures, state }
}
