// The few parts of jsdom that the tests of the injected scripts use: a window of its own.
declare module 'jsdom' {
  export class JSDOM {
    constructor(html?: string, options?: { runScripts?: 'outside-only' | 'dangerously' })
    readonly window: Window & typeof globalThis & { eval(source: string): unknown }
  }
}
