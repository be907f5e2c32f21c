import { describe, expect, it } from 'vitest'
import contract from '../../src/config/command_contract.json'
import bridgeScript from '../injected/bridge.js?raw'
import dialogsScript from '../injected/dialogs.js?raw'
import notificationScript from '../injected/notification.js?raw'
import { pageCommands, type CommandDeclaration } from './contract'

interface ContractEntry {
  name: string
  kind: string
  args: { key: string; type: string; optional: boolean }[]
  status: string
  feature?: string
}

/** Every way in which the page's table would send what the core does not take. */
function mismatches(page: Record<string, CommandDeclaration>, core: ContractEntry[]): string[] {
  const byName = new Map(core.map((entry) => [entry.name, entry]))
  const problems: string[] = []
  for (const [name, declared] of Object.entries(page)) {
    const entry = byName.get(name)
    if (entry === undefined) {
      problems.push(`${name}: not a command of the core`)
      continue
    }
    if (entry.kind !== declared.kind) problems.push(`${name}: kind ${declared.kind}, core ${entry.kind}`)
    const coreArgs = new Map(entry.args.map((arg) => [arg.key, arg]))
    for (const [key, arg] of Object.entries(declared.args)) {
      const coreArg = coreArgs.get(key)
      if (coreArg === undefined) problems.push(`${name}: unknown key ${key}`)
      else if (coreArg.type !== arg.type) problems.push(`${name}.${key}: type ${arg.type}, core ${coreArg.type}`)
      else if (arg.optional && !coreArg.optional) problems.push(`${name}.${key}: required by the core`)
    }
    for (const arg of entry.args) {
      if (!arg.optional && !(arg.key in declared.args)) problems.push(`${name}: required key ${arg.key} not sent`)
    }
  }
  return problems
}

const core = contract.commands as ContractEntry[]

describe('the page against the core command contract', () => {
  it('sends only commands the core has, with its keys and types', () => {
    expect(mismatches(pageCommands, core)).toEqual([])
  })

  it('the contract file is in the registry format, sorted by name', () => {
    const names = core.map((entry) => entry.name)
    expect(names).toEqual([...names].sort())
    const types = ['string', 'boolean', 'integer', 'number', 'bytes', 'object', 'array', 'any']
    for (const entry of core) {
      expect(['own', 'service']).toContain(entry.kind)
      expect(['built', 'reserved']).toContain(entry.status)
      if (entry.status === 'reserved') expect(entry.feature).toEqual(expect.any(String))
      for (const arg of entry.args) expect(types).toContain(arg.type)
    }
  })

  it('names every command that the injected scripts send', () => {
    const sent = [bridgeScript, dialogsScript, notificationScript].flatMap((text) =>
      [...text.matchAll(/"(plugin:[a-z_]+\|[a-z_]+)"/g)].map((match) => match[1]),
    )
    expect(sent.length).toBeGreaterThan(0)
    for (const name of sent) expect(Object.keys(pageCommands)).toContain(name)
  })

  const schedule = {
    name: 'schedule_data_directory_change',
    kind: 'own',
    args: [{ key: 'path', type: 'string', optional: false }],
    status: 'built',
  }
  it.each<[string, Record<string, CommandDeclaration>, string]>([
    ['a renamed key', { schedule_data_directory_change: { kind: 'own', args: { target: { type: 'string', optional: false } } } }, 'unknown key target'],
    ['a key of another type', { schedule_data_directory_change: { kind: 'own', args: { path: { type: 'array', optional: false } } } }, 'type array'],
    ['a required key the page may leave out', { schedule_data_directory_change: { kind: 'own', args: { path: { type: 'string', optional: true } } } }, 'required by the core'],
    ['a command the core lacks', { schedule_data_move: { kind: 'own', args: {} } }, 'not a command of the core'],
    ['an own command called as a service', { schedule_data_directory_change: { kind: 'service', args: { path: { type: 'string', optional: false } } } }, 'kind service'],
  ])('catches %s', (_, page, problem) => {
    expect(mismatches(page, [schedule])).toContainEqual(expect.stringContaining(problem))
  })
})
