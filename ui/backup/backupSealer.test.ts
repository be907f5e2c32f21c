import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  BackupFormatError,
  decryptBackup,
  parseBackupFile,
  sealPayload,
  wrapWithChecksum,
  type BackupPayload,
  type EncryptedBackup,
} from './backupFormat'
import { EncodedString } from '../platform/core'
import type { EncodedRows, RowTable } from '../platform/sql'
import { BackupSealer } from './backupSealer'
import { payloadJsonPieces } from './payloadPieces'
import { createSealingServer, ROWS_PER_ANSWER, type SealingAnswer, type SealingRequest } from './sealingWork'
import { corpusExpected as expected, corpusFiles, payloadV1, payloadV2 } from '../testing/backupCorpus'



/** A workspace with a table longer than one piece and one answer of the opener. */
function largePayload(count: number): BackupPayload {
  const template = payloadV2.tables.items[0]
  const items = Array.from({ length: count }, (_, index) => ({ ...template, id: `item-${index}`, title: `第 ${index} 项 "引号"\n😀` }))
  return { ...payloadV2, tables: { ...payloadV2.tables, items } }
}

const PAYLOADS: [string, BackupPayload][] = [
  ['the expected version-2 payload', payloadV2],
  ['a version-1 payload without categories', payloadV1],
  [
    'texts JSON escapes and empty tables',
    {
      ...payloadV2,
      tables: {
        ...payloadV2.tables,
        items: [{ ...payloadV2.tables.items[0], title: '引号"\\反斜杠\n\u0001\u001f\u2028 😀', notes: null }],
        reminders: [],
        launcherCategories: [],
      },
    },
  ],
  ['a table of many pieces', largePayload(ROWS_PER_ANSWER * 2 + 7)],
]

/** A Worker that runs the worker's own code in this process, answering through its events. */
class InProcessWorker {
  static started = 0
  onmessage: ((event: MessageEvent<SealingAnswer>) => void) | null = null
  onerror: ((event: Event) => void) | null = null
  onmessageerror: (() => void) | null = null
  terminated = false
  private readonly serve = createSealingServer((answer) => {
    const copy = structuredClone(answer)
    setTimeout(() => !this.terminated && this.onmessage?.({ data: copy } as MessageEvent<SealingAnswer>), 0)
  })
  constructor() {
    InProcessWorker.started += 1
  }
  postMessage(request: SealingRequest, transfer: Transferable[] = []) {
    // Handed-over buffers leave the page as they do for a real worker.
    void this.serve(structuredClone(request, { transfer }))
  }
  terminate() {
    this.terminated = true
  }
}

/** A worker whose script never loads: the error event comes instead of any answer. */
class BrokenWorker extends InProcessWorker {
  override postMessage(_request: SealingRequest, transfer: Transferable[] = []) {
    // What was handed over is gone with it.
    structuredClone(transfer, { transfer })
    setTimeout(() => this.onerror?.(new Event('error')), 0)
  }
}

/** A worker lost while the page still hands it the payload's pieces, after the first. */
class LostWhileWritingWorker extends InProcessWorker {
  private writes = 0
  override postMessage(request: SealingRequest, transfer: Transferable[] = []) {
    if (request.op === 'write' && ++this.writes === 2) {
      this.onerror?.(new Event('error'))
      return
    }
    super.postMessage(request, transfer)
  }
}

/** A worker lost while the page hands it a table's rows, after the first. */
class LostWhileCollectingWorker extends InProcessWorker {
  private pieces = 0
  override postMessage(request: SealingRequest, transfer: Transferable[] = []) {
    if (request.op === 'rows' && ++this.pieces === 2) {
      this.onerror?.(new Event('error'))
      return
    }
    super.postMessage(request, transfer)
  }
}

/** JSON as the core writes it into a message: every character beyond ASCII escaped. */
function asciiJson(value: unknown): string {
  return JSON.stringify(value).replace(/[\u007f-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`)
}

const utf8 = (text: string) => new TextEncoder().encode(text)

/** The select answers of `rows` in `form`, two of them where there are rows enough. */
function answersOf(rows: readonly Record<string, unknown>[], form: EncodedRows['form']): EncodedRows[] {
  const half = Math.ceil(rows.length / 2)
  const pieces = rows.length < 2 ? [rows] : [rows.slice(0, half), rows.slice(half)]
  return pieces.map((piece) => {
    const columns = piece.length === 0 ? [] : Object.keys(piece[0])
    const tables: RowTable[] = piece.length === 0 ? [] : [{ columns, rows: piece.map((row) => columns.map((column) => row[column])) }]
    if (form === 'read') return { form, tables }
    return { form, json: utf8(form === 'tables' ? asciiJson(tables) : JSON.stringify(piece)) }
  })
}

/** The payload without its rows, as the page hands it to a sealing from rows. */
function withoutRows(payload: BackupPayload): BackupPayload {
  const tables = Object.fromEntries(Object.keys(payload.tables).map((key) => [key, []]))
  return { ...payload, tables: tables as unknown as BackupPayload['tables'] }
}

async function failureOf(work: Promise<unknown>): Promise<unknown> {
  return work.then(
    () => null,
    (failure: unknown) => failure,
  )
}

afterEach(() => {
  InProcessWorker.started = 0
})

describe('the payload written in pieces', () => {
  it.each([
    ...PAYLOADS,
    ['a member JSON leaves out', { ...payloadV2, extra: undefined } as unknown as BackupPayload],
  ] as [string, BackupPayload][])('%s joins to exactly its compact JSON', (_label, payload) => {
    for (const size of [1, 3, 500]) {
      const pieces = [...payloadJsonPieces(payload, size)]
      expect(pieces.join('')).toBe(JSON.stringify(payload))
    }
  })
})

describe.each([
  ['in a worker', InProcessWorker],
  ['in the page, without workers', undefined],
  ['in the page, when the worker does not start', BrokenWorker],
  ['in the page, when the worker is lost while the pieces are handed over', LostWhileWritingWorker],
  ['in the page, when the worker is lost while the rows are handed over', LostWhileCollectingWorker],
])('sealing and opening %s', (_label, WorkerClass) => {
  const start = () => {
    if (WorkerClass) vi.stubGlobal('Worker', WorkerClass)
    return BackupSealer.start()
  }

  it.each(PAYLOADS)('a file sealed from %s opens with the page opener, byte for byte', async (_name, payload) => {
    const sealer = start()
    const file = await sealer.seal(payload)
    sealer.close()
    const sealed = JSON.parse(file) as EncryptedBackup
    expect(file).toBe(JSON.stringify(sealed))
    expect(Object.keys(sealed)).toEqual(['format', 'salt', 'iv', 'ciphertext'])
    expect(await decryptBackup(sealed)).toBe(JSON.stringify(await wrapWithChecksum(payload)))
    expect((await parseBackupFile(file)).payload).toStrictEqual(payload)
  })

  it.each(PAYLOADS)('sealed for the core from %s: the JSON string of such a file, in UTF-8', async (_name, payload) => {
    const sealer = start()
    const encoded = await sealer.sealEncoded(payload)
    sealer.close()
    const file = JSON.parse(new TextDecoder().decode(encoded.__json__)) as string
    expect(new TextDecoder().decode(encoded.__json__)).toBe(JSON.stringify(file))
    expect(encoded.toJSON()).toBe(file)
    const sealed = JSON.parse(file) as EncryptedBackup
    expect(file).toBe(JSON.stringify(sealed))
    expect(Object.keys(sealed)).toEqual(['format', 'salt', 'iv', 'ciphertext'])
    expect(await decryptBackup(sealed)).toBe(JSON.stringify(await wrapWithChecksum(payload)))
  })

  it.each(PAYLOADS)('sealed from the rows of %s as the database answers them: the file of the payload holding them', async (_name, payload) => {
    for (const form of ['tables', 'objects', 'read'] as const) {
      const sealer = start()
      const sealing = sealer.collect()
      const answers = Object.entries(payload.tables).map(([table, rows]) => [table, answersOf(rows, form)] as const)
      for (const [table, pieces] of answers) for (const piece of pieces) sealing.add(table, piece)
      const encoded = await sealing.seal(withoutRows(payload))
      sealer.close()
      const file = encoded.toJSON()
      expect(new TextDecoder().decode(encoded.__json__), form).toBe(JSON.stringify(file))
      expect(await decryptBackup(JSON.parse(file) as EncryptedBackup), form).toBe(JSON.stringify(await wrapWithChecksum(payload)))
      // Copied to the worker, not handed over: a request made again still has them.
      for (const [, pieces] of answers) for (const piece of pieces) if (piece.form !== 'read') expect(piece.json.byteLength).toBeGreaterThan(0)
    }
  })

  it.each(PAYLOADS)('a file the page sealed from %s opens here as the page opens it', async (_name, payload) => {
    const file = await sealPayload(payload)
    const sealer = start()
    const envelope = await sealer.open(file)
    sealer.close()
    expect(envelope).toStrictEqual(await parseBackupFile(file))
    expect(Object.keys(envelope.payload)).toEqual(Object.keys(payload))
    expect(Object.keys(envelope.payload.tables)).toEqual(Object.keys(payload.tables))
  })

  it('every file of the corpus opens or fails as with the page opener', async () => {
    const sealer = start()
    for (const [name, text] of Object.entries(corpusFiles)) {
      const message = (expected.messages as Record<string, string | null>)[name]
      if (message === null) {
        expect(await sealer.open(text), name).toStrictEqual(await parseBackupFile(text))
      } else {
        const failure = await failureOf(sealer.open(text))
        expect(failure, name).toBeInstanceOf(BackupFormatError)
        expect((failure as Error).message, name).toBe(message)
      }
    }
    sealer.close()
  })

  it('every file of the corpus, given as the core\'s JSON bytes of its text, opens or fails as its text does', async () => {
    const sealer = start()
    const asBytes = (text: string) => new EncodedString(new TextEncoder().encode(JSON.stringify(text)))
    for (const [name, text] of [...Object.entries(corpusFiles), ['a large file', await sealPayload(largePayload(ROWS_PER_ANSWER + 1))]]) {
      const bytes = asBytes(text)
      const opened = await sealer.open(bytes).then((value) => ({ value }), (failure: unknown) => ({ failure }))
      const asText = await parseBackupFile(text).then((value) => ({ value }), (failure: unknown) => ({ failure }))
      if ('value' in asText) {
        expect(opened, name).toStrictEqual(asText)
      } else {
        expect('failure' in opened && opened.failure, name).toBeInstanceOf(BackupFormatError)
        expect('failure' in opened && (opened.failure as Error).message, name).toBe((asText.failure as Error).message)
      }
      // Copied to the worker, not handed over: a request made again still has them.
      expect(bytes.__json__.byteLength, name).toBeGreaterThan(0)
    }
    sealer.close()
  })

  it('two files draw their own salt and IV, the first with the key derived ahead', async () => {
    const sealer = start()
    const [first, second] = (await Promise.all([sealer.seal(payloadV2), sealer.seal(payloadV2)])).map(
      (file) => JSON.parse(file) as EncryptedBackup,
    )
    sealer.close()
    expect(second.salt).not.toBe(first.salt)
    expect(second.iv).not.toBe(first.iv)
  })
})

describe('the sealing worker', () => {
  it('is one per export or restore, and a closed one fails what is still open', async () => {
    vi.stubGlobal('Worker', InProcessWorker)
    const sealer = BackupSealer.start()
    expect(InProcessWorker.started).toBe(1)
    const sealing = sealer.seal(largePayload(50))
    sealer.close()
    await expect(sealing).rejects.toThrow()
    await expect(sealer.open('{}')).rejects.toThrow()
  })

  it.each([
    ['not JSON', utf8('[{"columns":["id"],"rows":[["a"]')],
    ['not rows', utf8('{"columns":["id"]}')],
  ])('fails a sealing from rows when a table\'s answer is %s, instead of leaving its rows out', async (_label, json) => {
    vi.stubGlobal('Worker', InProcessWorker)
    const sealer = BackupSealer.start()
    const sealing = sealer.collect()
    sealing.add('items', { form: 'tables', json })
    sealing.add('reminders', answersOf(payloadV2.tables.reminders, 'tables')[0])
    await expect(sealing.seal(withoutRows(payloadV2))).rejects.toThrow()
    // The sealing after it is whole again.
    const next = sealer.collect()
    for (const [table, rows] of Object.entries(payloadV2.tables)) for (const piece of answersOf(rows, 'objects')) next.add(table, piece)
    const file = (await next.seal(withoutRows(payloadV2))).toJSON()
    sealer.close()
    expect((await parseBackupFile(file)).payload).toStrictEqual(payloadV2)
  })
})
