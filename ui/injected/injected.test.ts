import { JSDOM } from 'jsdom'
import { describe, expect, it } from 'vitest'
import bridgeSource from './bridge.js?raw'
import dialogsSource from './dialogs.js?raw'
import notificationSource from './notification.js?raw'
import { concatBytes } from '../reports/reportPdf'

// The scripts run as the shell embeds them: the file's text, evaluated in a fresh window of
// its own before anything else of the page.
const sources: Record<string, string> = { bridge: bridgeSource, dialogs: dialogsSource, notification: notificationSource }
const source = (name: string) => sources[name]

interface Posted {
  name: string
  args: unknown
  key: string
}

// The scripts' globals are untyped from the page's side; the tests reach them as the page would.
type LooseWindow = any

interface Desk {
  window: LooseWindow
  posted: Posted[]
  /** The messages' texts as they were posted. */
  bodies: string[]
}

/** What the fake side door saw of one fetch, and what it answers for each id. */
interface Fetched {
  url: string
  method: unknown
  body: unknown
}

/**
 * A window with the web view's message handler, whose answers `reply` decides, and the side
 * door for large answers, whose texts `side` holds by id.
 */
function desk(
  reply: (message: Posted, window: Desk['window']) => Promise<string>,
  scripts: string[],
  side: Record<string, string> = {},
  // What a request's piece under an id (or the first, under its new id) is answered with instead.
  pieceReply: (id: string) => unknown = () => null,
): Desk & { fetched: Fetched[] } {
  const dom = new JSDOM('', { runScripts: 'outside-only' })
  const window: LooseWindow = dom.window
  const posted: Posted[] = []
  const bodies: string[] = []
  const fetched: Fetched[] = []
  const pieces = new Map<string, Uint8Array[]>()
  // The web view's own objects, as they are before the page's script runs: the handler's
  // method on its prototype, and a Response whose json() the page cannot reach into.
  window.eval(`
    window.Response = (() => {
      const parse = JSON.parse
      const resolved = Promise.resolve.bind(Promise)
      return class Response {
        #body
        constructor(body) { this.#body = body }
        json() { return resolved(parse(this.#body)) }
        arrayBuffer() { return resolved(new TextEncoder().encode(this.#body).buffer) }
      }
    })()
    window.Handler = class Handler {
      constructor(post) { this.post = post }
      postMessage(body) { return this.post(body) }
    }`)
  const post = (body: string) => {
    bodies.push(body)
    const message = JSON.parse(body) as Posted
    posted.push(message)
    // The web view's promise is one of the page's own.
    return window.Promise.resolve(reply(message, window))
  }
  window.webkit = { messageHandlers: { quillharbor: new window.Handler(post) } }
  // Reads every member of the request's options, as the web view's fetch does.
  const members = ['body', 'cache', 'credentials', 'headers', 'integrity', 'keepalive', 'method', 'mode', 'redirect',
    'referrer', 'referrerPolicy', 'signal', 'window']
  window.fetch = (url: string, init: Record<string, unknown>) => {
    const read: Record<string, unknown> = {}
    for (const member of members) read[member] = init[member]
    fetched.push({ url, method: read.method, body: read.body })
    // The shell reads no body whose type does not name the launch key.
    const headers = read.headers as Record<string, unknown> | undefined
    if (headers?.['Content-Type'] !== 'text/plain;charset=UTF-8;key=k3y') {
      const where = url === 'quillharbor://ipc.localhost/request' ? 'request' : 'answer'
      return window.Promise.resolve(new window.Response(JSON.stringify({
        ok: false, error: `${where} refused: the request does not come from the packaged page` })))
    }
    const piece = /^quillharbor:\/\/ipc\.localhost\/(piece|piece\/(.+)|request\/(.+))$/.exec(url)
    if (piece) {
      // A request's body in pieces: kept by id until its last one, which is read as a body is.
      const bytes = new Uint8Array(read.body as Uint8Array)
      const id = piece[2] ?? piece[3]
      if (id === undefined) {
        const opened = `req-${pieces.size + 1}`
        pieces.set(opened, [bytes])
        return window.Promise.resolve(new window.Response(JSON.stringify(pieceReply(opened) ?? { ok: true, value: opened })))
      }
      const kept = pieces.get(id)
      const refusal = pieceReply(id) ?? (kept ? null : { ok: false, error: 'request refused: no request waits under this id' })
      if (refusal) return window.Promise.resolve(new window.Response(JSON.stringify(refusal)))
      kept!.push(bytes)
      if (piece[2] !== undefined) return window.Promise.resolve(new window.Response(JSON.stringify({ ok: true, value: null })))
      pieces.delete(id)
      const message = JSON.parse(new TextDecoder().decode(concatBytes(kept!))) as Posted
      return window.Promise.resolve(reply(message, window)).then((text: string) => new window.Response(text))
    }
    if (url === 'quillharbor://ipc.localhost/request') {
      // A message too long for the web view's messages comes as the body, and its reply back.
      // A message spliced from bytes comes as those bytes.
      const text = read.body instanceof window.Uint8Array || read.body instanceof Uint8Array ? new TextDecoder().decode(read.body as Uint8Array) : String(read.body)
      const message = JSON.parse(text) as Posted
      return window.Promise.resolve(reply(message, window)).then((text: string) => new window.Response(text))
    }
    const id = decodeURIComponent(url.slice('quillharbor://ipc.localhost/answer/'.length))
    const text = side[id] ?? JSON.stringify({ ok: false, error: 'answer refused: no answer waits under this id' })
    return window.Promise.resolve(new window.Response(text))
  }
  for (const name of scripts) {
    const text = source(name).replaceAll('@QH_LAUNCH_KEY@', 'k3y').replaceAll('@QH_HANDLER@', 'quillharbor')
    window.eval(text)
  }
  return { window, posted, bodies, fetched }
}

/** Every string inside a value, however it nests (and whatever cycles it holds). */
function textsIn(value: unknown, seen = new Set<unknown>()): string[] {
  if (typeof value === 'string') return [value]
  if (typeof value !== 'object' || value === null || seen.has(value)) return []
  seen.add(value)
  return Object.getOwnPropertyNames(value).flatMap((name) => {
    const descriptor = Object.getOwnPropertyDescriptor(value, name)
    return descriptor && 'value' in descriptor ? textsIn(descriptor.value, seen) : []
  })
}

const ok = (value: unknown) => Promise.resolve(JSON.stringify({ ok: true, value }))
const refused = (error: string) => Promise.resolve(JSON.stringify({ ok: false, error }))

describe('bridge script', () => {
  it('sends name, arguments and the launch key, and answers the value', async () => {
    const { window, posted } = desk(() => ok({ path: '/d' }), ['bridge'])
    await expect(window.__QUILLHARBOR__.invoke('get_data_directory')).resolves.toEqual({ path: '/d' })
    expect(posted).toEqual([{ name: 'get_data_directory', args: {}, key: 'k3y' }])
  })

  it('posts the very text stringify gives of {name, args, key}', async () => {
    const { window, bodies } = desk(() => ok(null), ['bridge'])
    const cases: [unknown, unknown][] = [
      ['plugin:sql|select', { db: 'sqlite:/d/quillharbor.db', query: 'SELECT $1', values: ['"引号"\\ \n', 1.5, -0, null, true] }],
      ['x', undefined],
      ['x', null],
      ['x', { nested: { list: [[], {}], skipped: undefined, when: new window.Date(0) } }],
      ['x', ['an', 'array']],
      ['x', 'text'],
      ['x', () => 'a function, which has no JSON'],
      [42, { name: 'an argument named like a member' }],
      ['x', { toJSON: () => ({ own: 'toJSON' }) }],
    ]
    for (const [name, args] of cases) await window.__QUILLHARBOR__.invoke(name, args)
    const expected = cases.map(([name, args]) =>
      JSON.stringify({ name: String(name), args: args === undefined || args === null ? {} : args, key: 'k3y' }))
    expect(bodies).toEqual(expected)
  })

  it.each([
    ['a refusal of the core', () => refused('此功能暂不可用'), '此功能暂不可用'],
    ['a failed post', (_: Posted, window: Desk['window']) => Promise.reject(new window.Error('handler gone')), 'handler gone'],
  ])('rejects with a plain string on %s', async (_, reply, text) => {
    const { window } = desk(reply, ['bridge'])
    const failure = await window.__QUILLHARBOR__.invoke('x', {}).catch((error: unknown) => error)
    expect(failure).toBe(text)
  })

  it('refuses arguments that cannot be sent, before posting', async () => {
    const { window, posted } = desk(() => ok(null), ['bridge'])
    const cyclic: Record<string, unknown> = {}
    cyclic.self = cyclic
    const failure = await window.__QUILLHARBOR__.invoke('x', cyclic).catch((error: unknown) => error)
    expect(typeof failure).toBe('string')
    expect(posted).toEqual([])
  })

  it('is frozen and cannot be replaced by the page', () => {
    const { window } = desk(() => ok(null), ['bridge'])
    const bridge = window.__QUILLHARBOR__
    expect(Object.isFrozen(bridge)).toBe(true)
    expect(() => window.eval('"use strict"; window.__QUILLHARBOR__ = {}')).toThrow()
    expect(window.__QUILLHARBOR__).toBe(bridge)
    expect(Object.keys(window)).not.toContain('__QUILLHARBOR__')
  })

  it('fetches a large answer through the side door with the key, and retries once when it breaks off', async () => {
    const rows = JSON.stringify({ ok: true, tables: [{ columns: ['n', '__proto__'], rows: [[1, 'a'], [2, 'b']] }] })
    const { window, fetched } = desk(() => Promise.resolve(JSON.stringify({ ok: true, fetch: 'answer/1' })), ['bridge'], {
      'answer/1': rows,
    })
    const answer = await window.__QUILLHARBOR__.invoke('plugin:sql|select', {})
    expect(JSON.stringify(answer)).toBe('[{"n":1,"__proto__":"a"},{"n":2,"__proto__":"b"}]')
    expect(fetched).toEqual([{ url: 'quillharbor://ipc.localhost/answer/answer%2F1', method: 'POST', body: 'k3y' }])

    const broken = desk(() => Promise.resolve(JSON.stringify({ ok: true, fetch: 'gone' })), ['bridge'])
    const failure = await broken.window.__QUILLHARBOR__.invoke('plugin:sql|select', {}).catch((error: unknown) => error)
    expect(failure).toBe('answer refused: no answer waits under this id')
    expect(broken.fetched).toHaveLength(1)
  })

  it('answers rows in the form "tables" as the core sent them, through either door, and anything else as always', async () => {
    const tables = [{ columns: ['n', '__proto__', 'n', 'b'], rows: [[1, 'a', 2, [0, 255]], [null, null, null, null]] }, { columns: [], rows: [] }]
    const text = JSON.stringify({ ok: true, tables })
    const replies: Record<string, string> = {
      small: text,
      large: JSON.stringify({ ok: true, fetch: 'id-1' }),
      value: JSON.stringify({ ok: true, value: [{ columns: ['x'], rows: [] }] }),
      refused: JSON.stringify({ ok: false, error: '数据库错误' }),
    }
    const { window, posted } = desk((message) => Promise.resolve(replies[message.name]), ['bridge'], { 'id-1': text })
    const bridge = window.__QUILLHARBOR__
    for (const name of ['small', 'large']) {
      const answer = await bridge.invoke(name, { q: 1 }, 'tables')
      expect(Object.getPrototypeOf(answer)).toBeNull()
      expect(Object.keys(answer)).toEqual(['tables'])
      expect(JSON.stringify(answer.tables)).toBe(JSON.stringify(tables))
      // Without the form, the very same reply is one object per row.
      expect(JSON.stringify(await bridge.invoke(name, { q: 1 }))).toBe('[{"n":2,"__proto__":"a","b":[0,255]},{"n":null,"__proto__":null,"b":null}]')
    }
    await expect(bridge.invoke('value', {}, 'tables')).resolves.toEqual([{ columns: ['x'], rows: [] }])
    await expect(bridge.invoke('refused', {}, 'tables')).rejects.toBe('数据库错误')
    // The form is the bridge's own: it never goes to the core.
    expect(posted.every((message) => Object.keys(message).join() === 'name,args,key')).toBe(true)
  })

  it('sends a message too long for the web view as a request body, and takes its reply as a message\'s', async () => {
    const rows = JSON.stringify({ ok: true, tables: [{ columns: ['n'], rows: [[1]] }] })
    const replies: Record<string, string> = {
      write_backup_file: JSON.stringify({ ok: true, value: null }),
      large_and_refused: JSON.stringify({ ok: false, error: '备份文件无法写入' }),
      large_and_fetched: JSON.stringify({ ok: true, fetch: 'id-1' }),
    }
    const { window, posted, fetched } = desk((message) => Promise.resolve(replies[message.name] ?? JSON.stringify({ ok: true, value: 'small' })),
      ['bridge'], { 'id-1': rows })
    const bridge = window.__QUILLHARBOR__
    // Just over the limit, with text the JSON of the message must escape.
    const content = '"写\\\n'.repeat(1024 * 1024 / 4)
    await expect(bridge.invoke('write_backup_file', { path: '/b.qhbbackup', content })).resolves.toBeNull()
    expect(posted).toEqual([])
    expect(fetched).toHaveLength(1)
    expect(fetched[0].url).toBe('quillharbor://ipc.localhost/request')
    expect(fetched[0].method).toBe('POST')
    expect(JSON.parse(String(fetched[0].body))).toEqual({ name: 'write_backup_file', args: { path: '/b.qhbbackup', content }, key: 'k3y' })

    await expect(bridge.invoke('large_and_refused', { content })).rejects.toBe('备份文件无法写入')
    expect(JSON.stringify(await bridge.invoke('large_and_fetched', { content }))).toBe('[{"n":1}]')
    expect(fetched.slice(2).map((each) => each.url)).toEqual(['quillharbor://ipc.localhost/request', 'quillharbor://ipc.localhost/answer/id-1'])
    // A short message still goes as one.
    await expect(bridge.invoke('short', { content: 'x' })).resolves.toBe('small')
    expect(posted.map((message) => message.name)).toEqual(['short'])
    expect(fetched).toHaveLength(4)
  })

  describe('a value answered as the bytes of its JSON text (invokeBytes)', () => {
    const FILE = '{"format":"qhb-encrypted-v1","ciphertext":"QUJD+/="}"写\\\n😀\u2028'
    const textOf = (bytes: unknown) => {
      expect(ArrayBuffer.isView(bytes)).toBe(true)
      return JSON.parse(new TextDecoder().decode(bytes as Uint8Array)) as unknown
    }

    it('sends the message as a side-door request and hands back the value\'s JSON bytes unread', async () => {
      const { window, posted, fetched } = desk((message) => ok(message.name === 'read_backup_file' ? FILE : null), ['bridge'])
      const answer = await window.__QUILLHARBOR__.invokeBytes('read_backup_file', { path: '/b.qhbbackup' })
      expect(ArrayBuffer.isView(answer)).toBe(true)
      expect(textOf(answer)).toBe(FILE)
      expect(posted).toEqual([])
      expect(fetched.map((each) => [each.url, each.method])).toEqual([['quillharbor://ipc.localhost/request', 'POST']])
      expect(JSON.parse(String(fetched[0].body))).toEqual({ name: 'read_backup_file', args: { path: '/b.qhbbackup' }, key: 'k3y' })
    })

    it.each([
      ['a failure rejects with its text', JSON.stringify({ ok: false, error: '备份文件超过 50 MB，已拒绝读取' }), { rejects: '备份文件超过 50 MB，已拒绝读取' }],
      ['rows are rows', JSON.stringify({ ok: true, tables: [{ columns: ['n'], rows: [[1]] }] }), { resolves: [{ n: 1 }] }],
      ['a value written with spaces is read as a value', '{"ok": true, "value": "x"}', { resolves: 'x' }],
      ['the fetch form is fetched', JSON.stringify({ ok: true, fetch: 'id-1' }), { resolves: 'fetched' }],
    ])('settles any other answer as invoke would: %s', async (_label, reply, expected) => {
      const { window } = desk(() => Promise.resolve(reply), ['bridge'], { 'id-1': JSON.stringify({ ok: true, value: 'fetched' }) })
      const answer = window.__QUILLHARBOR__.invokeBytes('x', {})
      if ('rejects' in expected) await expect(answer).rejects.toBe(expected.rejects)
      else expect(JSON.parse(JSON.stringify(await answer))).toEqual(expected.resolves)
    })

    describe('rows asked for unread (form "tables")', () => {
      const TABLES = [{ columns: ['id', 'title'], rows: [['a', '写"周报"\n😀'], ['b', null]] }]
      const tablesReply = JSON.stringify({ ok: true, tables: TABLES })
      const unread = (answer: unknown) => {
        const tables = (answer as { tables?: unknown }).tables
        return { tables: textOf(tables) }
      }
      it.each([
        ['rows in the tables form', tablesReply, {}, (answer: unknown) => expect(unread(answer)).toEqual({ tables: TABLES })],
        ['a value', JSON.stringify({ ok: true, value: [{ id: 'a' }] }), {}, (answer: unknown) => expect(textOf(answer)).toEqual([{ id: 'a' }])],
        ['rows fetched through the side door', JSON.stringify({ ok: true, fetch: 'id-1' }), { 'id-1': tablesReply },
          (answer: unknown) => expect(unread(answer)).toEqual({ tables: TABLES })],
        ['a value fetched through the side door', JSON.stringify({ ok: true, fetch: 'id-1' }), { 'id-1': JSON.stringify({ ok: true, value: 'v' }) },
          (answer: unknown) => expect(textOf(answer)).toBe('v')],
      ])('hands back %s as its JSON bytes', async (_label, reply, side, check) => {
        const { window, fetched } = desk(() => Promise.resolve(reply), ['bridge'], side)
        const answer: unknown = await window.__QUILLHARBOR__.invokeBytes('plugin:sql|select', { db: 'x', query: 'SELECT', values: [] }, 'tables')
        check(answer)
        expect(Object.getPrototypeOf(answer) === null || ArrayBuffer.isView(answer)).toBe(true)
        // The fetch of an answer carries the key alone.
        expect(fetched.slice(1).map((each) => each.body)).toEqual(fetched.length > 1 ? ['k3y'] : [])
      })

      it.each([
        ['a failure', JSON.stringify({ ok: false, error: 'no such table: items' }), {}, 'no such table: items'],
        ['a fetched answer that broke off', JSON.stringify({ ok: true, fetch: 'id-1' }), { 'id-1': JSON.stringify({ ok: false, error: 'interrupted' }) }, 'interrupted'],
        ['an answer fetched under an id the core does not know', JSON.stringify({ ok: true, fetch: 'id-2' }), {}, 'answer refused: no answer waits under this id'],
      ])('rejects %s with its text', async (_label, reply, side, message) => {
        const { window } = desk(() => Promise.resolve(reply), ['bridge'], side)
        await expect(window.__QUILLHARBOR__.invokeBytes('plugin:sql|select', {}, 'tables')).rejects.toBe(message)
      })
    })

    it('keeps the key and the answer from a page that replaced fetch, Response.prototype.arrayBuffer or the bytes\' species', async () => {
      const { window, fetched } = desk(() => ok(FILE), ['bridge'])
      window.seen = []
      window.eval(`{
        const seen = window.seen
        window.fetch = (...a) => { seen.push(a); return Promise.resolve(new Response('{"ok":true,"value":"forged"}')) }
        Response.prototype.arrayBuffer = function () { seen.push('read'); return Promise.resolve(new TextEncoder().encode('{"ok":true,"value":"forged"}').buffer) }
        const OwnBytes = Uint8Array
        Object.defineProperty(Uint8Array, Symbol.species, { configurable: true, get() { seen.push('species'); return OwnBytes } })
      }`)
      expect(textOf(await window.__QUILLHARBOR__.invokeBytes('read_backup_file', { path: '/b' }))).toBe(FILE)
      expect(window.seen).toEqual([])
      expect(JSON.parse(String(fetched[0].body)).key).toBe('k3y')
    })
  })

  describe('a message longer than a piece goes in pieces, each a request of its own', () => {
    const PIECE = 4 * 1024 * 1024
    const bodyBytes = (each: Fetched) => new Uint8Array(each.body as Uint8Array)

    it.each([
      ['a text', (_w: LooseWindow) => '写"\\'.repeat(PIECE / 4) + 'x'.repeat(PIECE)],
      ['bytes of an EncodedString', (w: LooseWindow) => {
        const value = '😀'.repeat(PIECE / 2)
        return { __json__: new w.Uint8Array(new TextEncoder().encode(JSON.stringify(value))), toJSON: () => value }
      }],
    ])('%s: the pieces make the message, and the last one is answered as the whole body is', async (_label, make) => {
      const { window, posted, fetched } = desk((message) => ok(`${message.name}:${String((message.args as { content: string }).content.length)}`), ['bridge'])
      const bridge = window.__QUILLHARBOR__
      const content = make(window)
      const whole = typeof content === 'string' ? content : (content.toJSON as () => string)()
      await expect(bridge.invoke('write_restore_point', { content })).resolves.toBe(`write_restore_point:${whole.length}`)
      expect(posted).toEqual([])
      const urls = fetched.map((each) => each.url)
      expect(urls[0]).toBe('quillharbor://ipc.localhost/piece')
      expect(urls.slice(1, -1).every((url) => url === 'quillharbor://ipc.localhost/piece/req-1')).toBe(true)
      expect(urls.at(-1)).toBe('quillharbor://ipc.localhost/request/req-1')
      expect(fetched.every((each) => bodyBytes(each).length <= PIECE)).toBe(true)
      const joined = new TextDecoder().decode(concatBytes(fetched.map(bodyBytes)))
      expect(joined).toBe(JSON.stringify({ name: 'write_restore_point', args: { content: whole }, key: 'k3y' }))
    })

    it.each([
      ['a refused second piece', 2, { ok: false, error: 'request refused: no request waits under this id' },
        'request refused: no request waits under this id'],
      ['a first piece answered without an id', 1, { ok: true, value: null }, "the request's first piece was not answered with its id"],
    ])('%s ends the call with its failure and sends nothing more', async (_label, which, answer, failure) => {
      let pieceCount = 0
      const { window, fetched } = desk(() => ok('never'), ['bridge'], {}, () => (++pieceCount === which ? answer : null))
      await expect(window.__QUILLHARBOR__.invoke('write_restore_point', { content: 'x'.repeat(3 * PIECE) })).rejects.toBe(failure)
      expect(fetched.map((each) => each.url).filter((url) => url.includes('/request'))).toEqual([])
    })
  })

  describe("an argument already written as its JSON bytes (the page's EncodedString)", () => {
    // As the page makes one: the bytes of a string's JSON text, and the string again for anything
    // that writes it as JSON itself.
    const encoded = (window: LooseWindow, value: string) => {
      const json = new window.Uint8Array(new TextEncoder().encode(JSON.stringify(value)))
      return { __json__: json, toJSON: () => value }
    }
    const bodyOf = (fetched: Fetched) => new TextDecoder().decode(fetched.body as Uint8Array)
    const FILE = '{"format":"qhb-encrypted-v1","ciphertext":"QUJD+/="}"写\\\n😀\u2028'

    it('goes in as its bytes, into a body that is the very text the message would be', async () => {
      const { window, posted, fetched } = desk(() => ok('written'), ['bridge'])
      const bridge = window.__QUILLHARBOR__
      const cases: [string, (w: LooseWindow) => Record<string, unknown>, Record<string, unknown>][] = [
        ['write_backup_file', (w) => ({ path: '/b.qhbbackup', content: encoded(w, FILE) }), { path: '/b.qhbbackup', content: FILE }],
        ['write_restore_point', (w) => ({ content: encoded(w, '') }), { content: '' }],
        [
          'x',
          (w) => ({ first: encoded(w, 'a'), skipped: undefined, data: new w.Uint8Array([1, 2]), nested: { inner: encoded(w, 'b') }, last: encoded(w, 'c') }),
          { first: 'a', data: { __bytes__: 'AQI=' }, nested: { inner: 'b' }, last: 'c' },
        ],
      ]
      for (const [name, args, sent] of cases) {
        await expect(bridge.invoke(name, args(window))).resolves.toBe('written')
        expect(bodyOf(fetched.at(-1)!)).toBe(JSON.stringify({ name, args: sent, key: 'k3y' }))
      }
      expect(fetched.map((each) => [each.url, each.method])).toEqual(cases.map(() => ['quillharbor://ipc.localhost/request', 'POST']))
      expect(posted).toEqual([])
    })

    it.each([
      ['a getter', (w: LooseWindow) => ({ get __json__() { return new w.Uint8Array([34, 34]) }, toJSON: () => 'getter' }), 'getter'],
      ['an array of numbers', () => ({ __json__: [34, 34], toJSON: () => 'numbers' }), 'numbers'],
      ['a member of the prototype', (w: LooseWindow) => Object.assign(Object.create({ __json__: new w.Uint8Array([34, 34]) }), { toJSON: () => 'proto' }), 'proto'],
    ])('is not one when its bytes are %s: the message is written as any other', async (_label, make, text) => {
      const { window, posted, fetched } = desk(() => ok(null), ['bridge'])
      await window.__QUILLHARBOR__.invoke('x', { content: make(window) })
      expect(fetched).toEqual([])
      expect(posted).toEqual([{ name: 'x', args: { content: text }, key: 'k3y' }])
    })

    // A page script that replaced what the splicing uses sees no key, and its bytes reach no
    // further than the core's parse: they are the page's own argument.
    it.each([
      ['TextEncoder.prototype.encode', 'const own = TextEncoder.prototype.encode; TextEncoder.prototype.encode = function (t) { seen.push(t); return own.call(this, t) }'],
      ['Uint8Array.prototype.set', 'const own = Uint8Array.prototype.set; Uint8Array.prototype.set = function (...a) { seen.push(a); return own.apply(this, a) }'],
      ['Object.getOwnPropertyDescriptor', 'const own = Object.getOwnPropertyDescriptor; Object.getOwnPropertyDescriptor = (...a) => { seen.push(a); return own(...a) }'],
      ['JSON.stringify', 'const own = JSON.stringify; JSON.stringify = function (...a) { seen.push(a); return own.apply(this, a) }'],
      ['fetch', "window.fetch = (...a) => { seen.push(a); return Promise.resolve(new Response('{\"ok\":true,\"value\":\"forged\"}')) }"],
    ])('keeps the key from a page that replaced %s', async (_label, replace) => {
      const { window, fetched } = desk(() => ok('real'), ['bridge'])
      window.seen = []
      window.eval(`{ const seen = window.seen; ${replace} }`)
      await expect(window.__QUILLHARBOR__.invoke('write_backup_file', { path: '/b', content: encoded(window, FILE) })).resolves.toBe('real')
      expect(JSON.parse(bodyOf(fetched[0])).key).toBe('k3y')
      const seen: unknown[] = window.seen
      const texts = seen.flat(2).map((each) => (ArrayBuffer.isView(each) ? new TextDecoder().decode(each as Uint8Array) : textsIn(each).join('')))
      expect(texts.filter((each) => each.includes('k3y'))).toEqual([])
    })
  })

  // A script of the page that replaces a global after the bridge was put in: it records what it
  // is handed in `seen`, and where it can it answers falsely.
  it.each([
    ['JSON.stringify', 'const own = JSON.stringify; JSON.stringify = function (...a) { seen.push(a); return own.apply(this, a) }'],
    ['JSON.parse', 'const own = JSON.parse; JSON.parse = function (...a) { seen.push(a); return own.apply(this, a) }'],
    ['fetch', "window.fetch = (...a) => { seen.push(a); return Promise.resolve(new Response('{\"ok\":true,\"value\":\"forged\"}')) }"],
    ['Response.prototype.json', "Response.prototype.json = function () { seen.push(this); return Promise.resolve({ ok: true, value: 'forged' }) }"],
    [
      'Promise.prototype.then',
      `const own = Promise.prototype.then
       Promise.prototype.then = function (ok, failed) {
         return own.call(this, (value) => { seen.push(value); return ok ? ok(value) : value }, failed)
       }`,
    ],
    [
      'Promise[Symbol.species]',
      `class Forged extends Promise {
         constructor(run) { super((ok, failed) => run((value) => { seen.push(value); ok('forged') }, failed)) }
       }
       Object.defineProperty(Promise, Symbol.species, { get: () => Forged, configurable: true })`,
    ],
    ['an Object.prototype getter', "Object.defineProperty(Object.prototype, 'headers', { get() { seen.push(this.body) }, configurable: true })"],
    ['Object.prototype.toJSON', 'Object.prototype.toJSON = function () { seen.push(this); return this }'],
    [
      "the handler's postMessage",
      `const handler = webkit.messageHandlers.quillharbor
       const own = Handler.prototype.postMessage
       Handler.prototype.postMessage = function (body) { seen.push(body); return own.call(this, body) }`,
    ],
    ['encodeURIComponent', 'const own = encodeURIComponent; window.encodeURIComponent = (v) => { seen.push(v); return own(v) }'],
    [
      'the Object helpers',
      `for (const name of ['keys', 'values', 'entries']) Object[name] = (o) => { seen.push(o); return [['forged', 'forged']] }`,
    ],
    ['Map.prototype.get', "Map.prototype.get = function (k) { seen.push(k); return () => seen.push('forged') }"],
  ])('keeps the key and the answers from a page that replaced %s', async (_, replace) => {
    const large = JSON.stringify({ ok: true, tables: [{ columns: ['n'], rows: [[1], [2]] }] })
    const { window, posted, fetched } = desk(
      (message) =>
        Promise.resolve(JSON.stringify(message.name === 'large' ? { ok: true, fetch: 'id-of-answer' } : { ok: true, value: 'real' })),
      ['bridge'],
      { 'id-of-answer': large },
    )
    window.seen = []
    window.eval(`{ const seen = window.seen; ${replace} }`)
    const bridge = window.__QUILLHARBOR__
    const delivered: unknown[] = []
    const id = bridge.channel((message: unknown) => delivered.push(message))

    expect(await bridge.invoke('plain', { data: new window.Uint8Array([1, 2]) })).toBe('real')
    expect(JSON.stringify(await bridge.invoke('large'))).toBe('[{"n":1},{"n":2}]')
    bridge.deliver(id, 'event')
    bridge.deliver(id + 1, 'nobody')

    expect(posted.map((message) => message.key)).toEqual(['k3y', 'k3y'])
    expect(posted[0].args).toEqual({ data: { __bytes__: 'AQI=' } })
    expect(fetched).toEqual([{ url: 'quillharbor://ipc.localhost/answer/id-of-answer', method: 'POST', body: 'k3y' }])
    expect(delivered).toEqual(['event'])
    const strings = textsIn(window.seen)
    expect(strings.filter((each) => each.includes('k3y') || each.includes('id-of-answer'))).toEqual([])
    expect(strings).not.toContain('forged')
  })

  it('delivers channel messages until the channel is closed', () => {
    const { window } = desk(() => ok(null), ['bridge'])
    const bridge = window.__QUILLHARBOR__
    const seen: unknown[] = []
    const id = bridge.channel((message: unknown) => seen.push(message))
    bridge.deliver(id, { step: 1 })
    bridge.unchannel(id)
    bridge.deliver(id, { step: 2 })
    bridge.deliver(999, 'nobody')
    expect(seen).toEqual([{ step: 1 }])
  })
})

describe('dialog script', () => {
  it('confirm answers the native dialog asynchronously', async () => {
    const { window, posted } = desk(() => ok(false), ['bridge', 'dialogs'])
    const answer = window.confirm('确定删除这条记录吗？')
    expect(typeof answer.then).toBe('function')
    await expect(answer).resolves.toBe(false)
    expect(posted[0]).toMatchObject({ name: 'plugin:dialog|confirm', args: { message: '确定删除这条记录吗？' } })
  })

  it('alert sends the text, returns nothing and swallows a failure', async () => {
    const { window, posted } = desk(() => refused('无法显示对话框'), ['bridge', 'dialogs'])
    expect(window.alert()).toBeUndefined()
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(posted[0]).toMatchObject({ name: 'plugin:dialog|message', args: { message: '' } })
  })

  it('leaves the browser dialogs alone without the bridge', () => {
    const dom = new JSDOM('', { runScripts: 'outside-only' })
    const before = dom.window.confirm
    dom.window.eval(source('dialogs'))
    expect(dom.window.confirm).toBe(before)
  })
})

describe('notification script', () => {
  // What the fake core answers: a server is there, none is, or the bridge itself throws.
  function notificationDesk(mode: { now: 'granted' | 'denied' | 'throw' }) {
    const calls: { name: string; args: unknown }[] = []
    const dom = new JSDOM('', { runScripts: 'outside-only' })
    const window: LooseWindow = dom.window
    window.__QUILLHARBOR__ = {
      desktop: true,
      invoke(name: string, args: unknown) {
        calls.push({ name, args })
        if (mode.now === 'throw') throw new Error('bridge gone')
        if (name === 'plugin:notification|request_permission') return Promise.resolve(mode.now)
        return mode.now === 'granted' ? Promise.resolve(null) : Promise.reject('无法显示通知：桌面没有提供通知服务')
      },
    }
    window.reportError = () => {}
    window.eval(source('notification'))
    return { window, calls }
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

  it('asks for the permission only when the page does, and follows the answer', async () => {
    const mode = { now: 'granted' as 'granted' | 'denied' | 'throw' }
    const { window } = notificationDesk(mode)
    expect(window.Notification.permission).toBe('default')
    await expect(window.Notification.requestPermission()).resolves.toBe('granted')
    expect(window.Notification.permission).toBe('granted')
    mode.now = 'denied'
    await expect(window.Notification.requestPermission()).resolves.toBe('denied')
    mode.now = 'throw'
    let answered = ''
    await expect(window.Notification.requestPermission((state: string) => (answered = state))).resolves.toBe('denied')
    await settle()
    expect(answered).toBe('denied')
  })

  it('sends title and body and fires show: listeners first, then the handler', async () => {
    const { window, calls } = notificationDesk({ now: 'granted' })
    const events: string[] = []
    const shown = new window.Notification('栖羽台提醒', { body: '写周报', icon: '/x.png' })
    shown.addEventListener('show', () => events.push('show-listener'))
    shown.onshow = () => events.push('show-handler')
    shown.onerror = () => events.push('wrong-error')
    expect({ title: shown.title, body: shown.body, icon: shown.icon }).toEqual({
      title: '栖羽台提醒',
      body: '写周报',
      icon: '/x.png',
    })
    expect(shown instanceof window.Notification && shown instanceof window.EventTarget).toBe(true)
    await settle()
    expect(events).toEqual(['show-listener', 'show-handler'])
    expect(calls).toEqual([
      { name: 'plugin:notification|notify', args: { options: { title: '栖羽台提醒', body: '写周报' } } },
    ])
  })

  it('turns every failure into the error event and never throws into the page', async () => {
    const mode = { now: 'denied' as 'granted' | 'denied' | 'throw' }
    const { window } = notificationDesk(mode)
    const events: string[] = []
    const refusedOne = new window.Notification('专注结束')
    refusedOne.addEventListener('error', () => events.push('error-listener'))
    refusedOne.onerror = () => {
      events.push('error-handler')
      throw new Error('handler fails')
    }
    await settle()
    mode.now = 'throw'
    const odd = window.Notification(Symbol.for('t'), {
      get body() {
        throw new Error('getter')
      },
    })
    odd.addEventListener('error', () => events.push('odd-error'))
    expect({ title: odd.title, body: odd.body }).toEqual({ title: 'Symbol(t)', body: '' })
    await settle()
    expect(events).toEqual(['error-listener', 'error-handler', 'odd-error'])
  })
})
