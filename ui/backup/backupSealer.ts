import { EncodedString } from '../platform/core'
import type { EncodedRows } from '../platform/sql'
import { BackupFormatError, type BackupEnvelope, type BackupPayload, type BackupRow } from './backupFormat'
import { payloadJsonPieces } from './payloadPieces'
import { createSealingServer, type SealingAnswer, type SealingRequest } from './sealingWork'

// Sealing a workspace and opening a backup file hold the page for hundreds of milliseconds
// (megabytes of JSON, UTF-8, SHA-256, AES-GCM, base64), so both run in a worker of their own.
// The page only writes the payload's JSON in pieces, coming round between them, and hands each
// piece over as text as soon as it is written: the worker encodes it while the page writes the
// next (the engine's UTF-8 encoder takes as long as the JSON itself). An opened file's rows
// come back a few thousand at a time. Where no worker can start, the same work runs in the
// page, as it did before.

/** How long the page writes the payload's pieces before it lets other work run. */
const SLICE_MS = 8

interface Channel {
  send(request: SealingRequest): void
  close(): void
}

type Listener = (answer: SealingAnswer) => void

function workerChannel(listen: Listener, broken: () => void): Channel | null {
  if (typeof Worker === 'undefined') return null
  try {
    const worker = new Worker(new URL('./sealingWorker.ts', import.meta.url), { type: 'module', name: 'backup-sealing' })
    // Nothing it says after it was given up counts: its requests went to the page already.
    let live = true
    const lost = () => {
      if (live) broken()
    }
    worker.onmessage = (event: MessageEvent<SealingAnswer>) => {
      if (live) listen(event.data)
    }
    worker.onerror = (event) => {
      event.preventDefault()
      lost()
    }
    worker.onmessageerror = lost
    return {
      // A file's bytes are handed over, not copied: a copy by structured clone held the page's
      // main thread about 100 ms for 8 MB, where the page's own copy of them takes a few.
      send: (request) => worker.postMessage(request, transfers(request)),
      close: () => {
        live = false
        worker.terminate()
      },
    }
  } catch {
    return null
  }
}

/** The buffers a request hands over: only those of bytes the page made a copy of to send. */
function transfers(request: SealingRequest): Transferable[] {
  if (request.op === 'open' && 'json' in request) return [request.json.buffer]
  if (request.op === 'rows' && request.rows.form !== 'read') return [request.rows.json.buffer]
  return []
}

function pageChannel(listen: Listener): Channel {
  let open = true
  // Copied both ways, as the worker's messages are, so neither side shares the other's objects.
  const serve = createSealingServer((answer) => {
    const copy = structuredClone(answer)
    void Promise.resolve().then(() => open && listen(copy))
  })
  return {
    send: (request) => void serve(structuredClone(request)),
    close: () => {
      open = false
    },
  }
}

const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

interface Waiting {
  /** Takes one answer; true when the request is answered in full. */
  take(answer: SealingAnswer): boolean
  /** Forgets the parts taken so far: the request goes again from its start, as answered. */
  restart(): SealingRequest
  fail(failure: unknown): void
}

function failureOf(answer: Extract<SealingAnswer, { kind: 'failed' }>): Error {
  return answer.format ? new BackupFormatError(answer.message) : new Error(answer.message)
}

/** One export's or restore's sealing and opening; `close` when done. */
export class BackupSealer {
  private channel: Channel
  private ids = 0
  private readonly waiting = new Map<number, Waiting>()
  private closed = false

  private constructor() {
    this.channel = workerChannel(this.listen, this.broken) ?? pageChannel(this.listen)
  }

  /** Starts the worker and derives the first file's key while the data are read. */
  static start(): BackupSealer {
    const sealer = new BackupSealer()
    void sealer
      .ask<void>(
        { op: 'prepare' },
        (_answer, done) => {
          done()
          return true
        },
        () => undefined,
      )
      .catch(() => undefined)
    return sealer
  }

  private readonly listen = (answer: SealingAnswer): void => {
    const waiting = this.waiting.get(answer.id)
    if (waiting === undefined) return
    if (answer.kind === 'failed') {
      this.waiting.delete(answer.id)
      waiting.fail(failureOf(answer))
    } else if (waiting.take(answer)) {
      this.waiting.delete(answer.id)
    }
  }

  // The worker could not start or was lost: the page does the work of every open request.
  private readonly broken = (): void => {
    this.channel.close()
    this.channel = pageChannel(this.listen)
    for (const waiting of this.waiting.values()) {
      this.channel.send(waiting.restart())
    }
  }

  private ask<T>(
    request:
      | { op: 'prepare' }
      | { op: 'seal'; pieces: string[]; encoded: boolean }
      | { op: 'sealRows'; payload: BackupPayload; rows: { table: string; rows: EncodedRows }[]; encoded: boolean }
      | { op: 'open'; text: string }
      | { op: 'open'; json: Uint8Array },
    take: (answer: SealingAnswer, done: (value: T) => void) => boolean,
    restart: () => void,
    again: () => typeof request = () => request,
    id = ++this.ids,
  ): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      if (this.closed) {
        reject(new Error('backup sealing closed'))
        return
      }
      const full = { ...request, id } as SealingRequest
      this.waiting.set(id, {
        take: (answer) => take(answer, resolve),
        restart: () => {
          restart()
          return { ...again(), id } as SealingRequest
        },
        fail: reject,
      })
      this.channel.send(full)
    })
  }

  /** The file text of `payload`, exactly as `sealPayload` writes it. */
  seal(payload: BackupPayload): Promise<string> {
    return this.sealAs(payload, false, (answer) => (answer.kind === 'sealed' ? answer.text : undefined))
  }

  /**
   * The same file text as `seal`'s, as the string argument the bridge hands the core without
   * writing it out again: the worker writes its JSON and UTF-8, and hands the bytes over.
   */
  sealEncoded(payload: BackupPayload): Promise<EncodedString> {
    return this.sealAs(payload, true, (answer) => (answer.kind === 'encoded' ? new EncodedString(answer.json) : undefined))
  }

  private async sealAs<T>(payload: BackupPayload, encoded: boolean, result: (answer: SealingAnswer) => T | undefined): Promise<T> {
    const id = ++this.ids
    // The pieces go to the one channel they started on. Should it be lost meanwhile, those it
    // had are gone with it, so the request carries every piece from the start instead.
    const channel = this.channel
    let since = performance.now()
    for (const text of payloadJsonPieces(payload)) {
      if (this.closed) throw new Error('backup sealing closed')
      if (this.channel !== channel) break
      channel.send({ id, op: 'write', text })
      if (performance.now() - since > SLICE_MS) {
        await yieldToPage()
        since = performance.now()
      }
    }
    const whole = (): { op: 'seal'; pieces: string[]; encoded: boolean } => ({
      op: 'seal',
      pieces: [...payloadJsonPieces(payload)],
      encoded,
    })
    return this.ask<T>(
      this.channel === channel ? { op: 'seal', pieces: [], encoded } : whole(),
      (answer, done) => {
        const value = result(answer)
        if (value === undefined) return false
        done(value)
        return true
      },
      () => undefined,
      whole,
      id,
    )
  }

  /**
   * A sealing whose rows come as the database answers them, unread (`add`, table by table in
   * the payload's order), and are read in the worker while the page asks for more; `seal`
   * then gives the file of the payload with those rows in its (empty) tables, the same text as
   * `sealEncoded` of the payload holding them. The worker is handed a copy of the bytes, so the
   * page can still do the work itself should the worker be lost.
   */
  collect(): { add(table: string, rows: EncodedRows): void; seal(payload: BackupPayload): Promise<EncodedString> } {
    const id = ++this.ids
    const channel = this.channel
    const kept: { table: string; rows: EncodedRows }[] = []
    return {
      add: (table, rows) => {
        kept.push({ table, rows })
        if (this.closed || this.channel !== channel) return
        const copy: EncodedRows = rows.form === 'read' ? rows : { form: rows.form, json: rows.json.slice() }
        channel.send({ id, op: 'rows', table, rows: copy })
      },
      seal: (payload) => {
        // As for `sealAs`: on a channel other than the one the rows went to, they all go again.
        const whole = () => ({ op: 'sealRows' as const, payload, rows: kept, encoded: true })
        return this.ask<EncodedString>(
          this.channel === channel ? { op: 'sealRows', payload, rows: [], encoded: true } : whole(),
          (answer, done) => {
            if (answer.kind !== 'encoded') return false
            done(new EncodedString(answer.json))
            return true
          },
          () => undefined,
          whole,
          id,
        )
      },
    }
  }

  /**
   * The validated envelope of a file's text, with `parseBackupFile`'s checks and failures. Given
   * as its JSON bytes, the text is read in the worker only. The worker is handed a copy of them,
   * so a request the page must do itself after the worker was lost still has them.
   */
  open(text: string | EncodedString): Promise<BackupEnvelope> {
    let envelope: { checksum: string; head: Record<string, unknown>; order: string[]; tables: Record<string, BackupRow[]> } | null =
      null
    const bytes = typeof text === 'string' ? null : text.__json__
    const request: { op: 'open'; text: string } | { op: 'open'; json: Uint8Array } =
      bytes === null ? { op: 'open', text: text as string } : { op: 'open', json: bytes }
    return this.ask<BackupEnvelope>(
      bytes === null ? request : { op: 'open', json: bytes.slice() },
      (answer, done) => {
        if (answer.kind === 'opened') {
          envelope = { ...answer, tables: Object.fromEntries(answer.tables.map((name) => [name, [] as BackupRow[]])) }
        } else if (answer.kind === 'rows' && envelope !== null) {
          const rows = envelope.tables[answer.table]
          for (const row of answer.rows) rows.push(row)
        } else if (answer.kind === 'done' && envelope !== null) {
          const { head, tables, order, checksum } = envelope
          const payload = Object.fromEntries(order.map((key) => [key, key === 'tables' ? tables : head[key]]))
          done({ payload: payload as unknown as BackupPayload, checksum })
          return true
        }
        return false
      },
      () => {
        envelope = null
      },
      () => request,
    )
  }

  /** Ends the worker; requests still open fail. */
  close(): void {
    if (this.closed) return
    this.closed = true
    this.channel.close()
    for (const waiting of this.waiting.values()) waiting.fail(new Error('backup sealing closed'))
    this.waiting.clear()
  }
}
