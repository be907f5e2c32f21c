// The one way from the page to the desktop core. The shell injects a frozen
// bridge object before any page script runs; without it the page is in
// browser preview mode and every service falls back to local records.

export interface QuillharborBridge {
  readonly desktop: true
  /**
   * Resolves with the JSON answer; rejects with the core's message as a plain string. With
   * `form` "tables", an answer of rows is {tables} as the core sent them instead of one object
   * per row.
   */
  invoke(name: string, args: object, form?: 'tables'): Promise<unknown>
  /**
   * As invoke, but a value comes back as the UTF-8 bytes of its JSON text, unread. With `form`
   * "tables", an answer of rows comes back unread too, as {tables: bytes} of the tables' JSON.
   */
  invokeBytes?(name: string, args: object, form?: 'tables'): Promise<unknown>
  /** Registers a callback for messages the core sends back later; returns the channel id. */
  channel(callback: (message: unknown) => void): number
  unchannel(id: number): void
}

declare global {
  interface Window {
    __QUILLHARBOR__?: QuillharborBridge
  }
}

export const PREVIEW_UNAVAILABLE = '桌面功能在浏览器预览模式下不可用'

function bridge(): QuillharborBridge | undefined {
  const candidate = typeof window === 'undefined' ? undefined : window.__QUILLHARBOR__
  return candidate?.desktop === true ? candidate : undefined
}

/** Read afresh at every call: services must not decide the mode once and keep it. */
export function isDesktopShell(): boolean {
  return bridge() !== undefined
}

/**
 * Calls a service command ("plugin:{service}|{command}") or an own command of
 * the core. Failures are plain strings, never Error objects, in both modes, so
 * views see the same kind of rejection whether or not the core is there.
 */
export function invoke<T>(name: string, args: object = {}, form?: 'tables'): Promise<T> {
  const target = bridge()
  if (target === undefined) {
    return Promise.reject(PREVIEW_UNAVAILABLE)
  }
  return (form === undefined ? target.invoke(name, args) : target.invoke(name, args, form)) as Promise<T>
}

/**
 * Calls a command whose answer is one long string, answered as its JSON text in UTF-8 where the
 * bridge can, for a worker to read: taking in megabytes of text as a string holds the page's
 * main thread. Resolves with the string itself where it cannot.
 */
export function invokeEncoded(name: string, args: object = {}): Promise<string | EncodedString> {
  const target = bridge()
  if (target === undefined) {
    return Promise.reject(PREVIEW_UNAVAILABLE)
  }
  if (typeof target.invokeBytes !== 'function') {
    return target.invoke(name, args) as Promise<string>
  }
  return target.invokeBytes(name, args).then((answer) =>
    ArrayBuffer.isView(answer) ? new EncodedString(answer as Uint8Array) : (answer as string),
  )
}

/**
 * Calls a command whose answer is rows, for them as the JSON text the core wrote, in UTF-8 and
 * unread, where the bridge can: a bytes view of a value's JSON, or {tables: bytes} of the core's
 * tables form. Where it cannot, resolves with the rows read, as invoke's "tables" form gives them.
 */
export function invokeRowsEncoded(name: string, args: object = {}): Promise<unknown> {
  const target = bridge()
  if (target === undefined) {
    return Promise.reject(PREVIEW_UNAVAILABLE)
  }
  if (typeof target.invokeBytes !== 'function') {
    return target.invoke(name, args, 'tables')
  }
  return target.invokeBytes(name, args, 'tables')
}

/** Whether answers can come as their unread bytes (`invokeEncoded`, `invokeRowsEncoded`). */
export function answersAsBytes(): boolean {
  return typeof bridge()?.invokeBytes === 'function'
}

/**
 * A string argument already written as its JSON text in UTF-8, by a worker: the bridge puts the
 * bytes into the request as they are, where writing a text of many megabytes into the message
 * and encoding it would hold the page's main thread. Anything that writes it as JSON itself
 * (a nested argument, the preview) gets the string back.
 */
export class EncodedString {
  // The member the bridge looks for: a Uint8Array of the string's JSON text, quotes included.
  readonly __json__: Uint8Array

  constructor(json: Uint8Array) {
    this.__json__ = json
  }

  toJSON(): string {
    return JSON.parse(new TextDecoder().decode(this.__json__)) as string
  }
}

/**
 * A way back from the core: pass the channel inside a command's arguments and
 * the core delivers each message to `onmessage`. It serialises as
 * {"__channel__": id}, the form the core looks for.
 */
export class Channel<T = unknown> {
  readonly id: number
  onmessage: (message: T) => void = () => {}

  constructor(onmessage?: (message: T) => void) {
    const target = bridge()
    if (target === undefined) {
      throw PREVIEW_UNAVAILABLE
    }
    if (onmessage) this.onmessage = onmessage
    this.id = target.channel((message) => this.onmessage(message as T))
  }

  /** Stops delivery; messages that arrive afterwards are dropped by the shell. */
  close(): void {
    bridge()?.unchannel(this.id)
  }

  toJSON(): { __channel__: number } {
    return { __channel__: this.id }
  }
}
