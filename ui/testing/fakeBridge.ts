import { vi } from 'vitest'
import type { QuillharborBridge } from '../platform/core'

/** Installs a stand-in for the shell's bridge; vitest's unstubGlobals removes it after each test. */
export function installFakeBridge(answer: (name: string, args: object) => Promise<unknown> = async () => null) {
  const channels = new Map<number, (message: unknown) => void>()
  let nextChannel = 1
  const bridge = {
    desktop: true as const,
    invoke: vi.fn(answer),
    channel: vi.fn((callback: (message: unknown) => void) => {
      const id = nextChannel++
      channels.set(id, callback)
      return id
    }),
    unchannel: vi.fn((id: number) => {
      channels.delete(id)
    }),
  } satisfies QuillharborBridge
  vi.stubGlobal('__QUILLHARBOR__', Object.freeze(bridge))
  return {
    bridge,
    /** Delivers a message from the core side, as the shell would. */
    send(id: number, message: unknown) {
      channels.get(id)?.(message)
    },
  }
}

type Answer = (args: Record<string, unknown>) => unknown

/**
 * An answer function for installFakeBridge that routes by command name. An
 * entry may return a value, a promise, or throw/reject a plain string as the
 * core does; a name without an entry is refused like an unknown command.
 */
export function answerByName(table: Record<string, Answer>) {
  return async (name: string, args: object): Promise<unknown> => {
    const entry = table[name]
    if (entry === undefined) {
      throw `未知命令：${name}`
    }
    return entry(args as Record<string, unknown>)
  }
}
