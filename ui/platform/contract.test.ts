import { describe, expect, it } from 'vitest'
import contract from '../../src/config/command_contract.json'
import bridgeScript from '../injected/bridge.js?raw'
import dialogsScript from '../injected/dialogs.js?raw'
import notificationScript from '../injected/notification.js?raw'

// The page's own calls are held against the contract by the type check (see
// contract.test-d.ts); the injected scripts are plain JavaScript, so their commands are held
// against it here.

interface ContractEntry {
  name: string
  kind: string
  args: { key: string; type: string; optional: boolean }[]
}

const core = contract.commands as ContractEntry[]

describe('the core command contract', () => {
  it('is in the registry format, sorted by name', () => {
    const names = core.map((entry) => entry.name)
    expect(names).toEqual([...names].sort())
    const types = ['string', 'boolean', 'integer', 'number', 'bytes', 'object', 'array', 'any']
    for (const entry of core) {
      expect(Object.keys(entry)).toEqual(['name', 'kind', 'args'])
      expect(['own', 'service']).toContain(entry.kind)
      for (const arg of entry.args) expect(types).toContain(arg.type)
    }
  })

  it('names every command that the injected scripts send', () => {
    const sent = [bridgeScript, dialogsScript, notificationScript].flatMap((text) =>
      [...text.matchAll(/"(plugin:[a-z_]+\|[a-z_]+)"/g)].map((match) => match[1]),
    )
    expect(sent.length).toBeGreaterThan(0)
    const names = core.map((entry) => entry.name)
    for (const name of sent) expect(names).toContain(name)
  })
})
