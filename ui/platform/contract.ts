// The argument types of the core's commands, taken from the contract file that the core's
// registry writes (through ./contract.generated, which the page build makes from it): a key
// the core does not take, or a required key left out, fails the page's type check.

import type { CoreCommands } from './contract.generated'
import type { EncodedString } from './core'

export type { CoreCommands }

export type CoreCommandName = keyof CoreCommands

export type ArgType = 'string' | 'boolean' | 'integer' | 'number' | 'bytes' | 'object' | 'array' | 'any'

interface ValueOf {
  /** Also an EncodedString, which the bridge splices into the request as its bytes. */
  string: string | EncodedString
  boolean: boolean
  integer: number
  number: number
  /** Bytes: a JSON array of integers 0..255, or a Uint8Array, which the bridge sends as base64. */
  bytes: number[] | Uint8Array
  /** Also a Channel (`plugin:updater|download_and_install`), which crosses the bridge as {"__channel__": id}. */
  object: object
  array: readonly unknown[]
  any: unknown
}

type ArgsOf<K extends CoreCommandName> = CoreCommands[K]['args']
type RequiredKeys<A> = { [P in keyof A]: A[P] extends { optional: false } ? P : never }[keyof A]
type OptionalKeys<A> = { [P in keyof A]: A[P] extends { optional: true } ? P : never }[keyof A]
type TypeOf<S> = S extends { type: infer T extends ArgType } ? ValueOf[T] : never

/** The argument object of a command, exactly its keys. */
export type CommandArgs<K extends CoreCommandName> = {
  [P in RequiredKeys<ArgsOf<K>>]: TypeOf<ArgsOf<K>[P]>
} & {
  [P in OptionalKeys<ArgsOf<K>>]?: TypeOf<ArgsOf<K>[P]>
}

/** Commands without arguments may be called without an argument object. */
export type ArgsParameter<K extends CoreCommandName> = keyof ArgsOf<K> extends never
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>]

/** The core's own commands (the rest are the platform services'). */
export type OwnCommandName = {
  [K in CoreCommandName]: CoreCommands[K]['kind'] extends 'own' ? K : never
}[CoreCommandName]

/** `true` when every name of `T` is a command of the core, else the names that are not. */
export type OnlyCoreCommands<T> = [Exclude<keyof T, CoreCommandName>] extends [never]
  ? true
  : Exclude<keyof T, CoreCommandName>
