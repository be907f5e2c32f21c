#!/usr/bin/env node
// Writes the page's view of the core's commands, ui/platform/contract.generated.ts, from the
// contract file the registry prints (src/config/command_contract.json). The page build runs it
// before the type check, so a page call whose command or key the core does not have fails the
// build. The output holds types only: the page's code and its tests never load it at run time.
//   node scripts/page_contract.mjs [CONTRACT [OUTPUT]]
import { readFileSync, writeFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

const root = fileURLToPath(new URL('..', import.meta.url))
const contractFile = process.argv[2] ?? `${root}src/config/command_contract.json`
const outputFile = process.argv[3] ?? `${root}ui/platform/contract.generated.ts`

const kinds = new Set(['own', 'service'])
const types = new Set(['string', 'boolean', 'integer', 'number', 'bytes', 'object', 'array', 'any'])

function fail(message) {
  console.error(`${contractFile}: ${message}`)
  console.error('Regenerate it with:  cmake --build build --target contract')
  process.exit(1)
}

let contract
try {
  contract = JSON.parse(readFileSync(contractFile, 'utf8'))
} catch (error) {
  fail(`not readable as JSON (${error.message})`)
}
if (!Array.isArray(contract?.commands)) fail('has no "commands" list')

const quote = (text) => JSON.stringify(text)
const lines = []
for (const command of contract.commands) {
  const name = command?.name
  if (typeof name !== 'string' || name === '') fail('holds a command without a name')
  if (!kinds.has(command.kind)) fail(`${name}: unknown kind ${quote(command.kind)}`)
  if (!Array.isArray(command.args)) fail(`${name}: no argument list`)
  const args = command.args.map((arg) => {
    if (typeof arg?.key !== 'string' || arg.key === '') fail(`${name}: an argument without a key`)
    if (!types.has(arg.type)) fail(`${name}.${arg.key}: unknown type ${quote(arg.type)}`)
    if (typeof arg.optional !== 'boolean') fail(`${name}.${arg.key}: "optional" is not true or false`)
    return `      ${quote(arg.key)}: { type: ${quote(arg.type)}; optional: ${arg.optional} }\n`
  })
  const argList = args.length === 0 ? '{}' : `{\n${args.join('')}    }`
  lines.push(`  ${quote(name)}: {\n    kind: ${quote(command.kind)}\n    args: ${argList}\n  }\n`)
}

const text =
  '// Written from src/config/command_contract.json by scripts/page_contract.mjs at every page\n' +
  '// build; not committed. Edit the registry, not this file.\n\n' +
  '/** Every command of the core, with the key, type and optionality of each argument. */\n' +
  `export interface CoreCommands {\n${lines.join('')}}\n`

let previous = null
try {
  previous = readFileSync(outputFile, 'utf8')
} catch {
  // Not written yet.
}
if (previous !== text) writeFileSync(outputFile, text)
