// The commands the page sends to the core, with each argument's key and type. The page's
// wrappers take their argument types from this table, and a test holds it against the
// contract file that the core's registry writes, so a renamed key in either layer fails a test
// instead of a user.

export type ArgType = 'string' | 'boolean' | 'integer' | 'number' | 'bytes' | 'object' | 'array' | 'any'

export interface ArgDeclaration {
  readonly type: ArgType
  readonly optional: boolean
}

export interface CommandDeclaration {
  readonly kind: 'own' | 'service'
  readonly args: Readonly<Record<string, ArgDeclaration>>
}

const required = <T extends ArgType>(type: T) => ({ type, optional: false }) as const
const optional = <T extends ArgType>(type: T) => ({ type, optional: true }) as const
const own = <A extends Record<string, ArgDeclaration>>(args: A) => ({ kind: 'own', args }) as const
const service = <A extends Record<string, ArgDeclaration>>(args: A) => ({ kind: 'service', args }) as const

export const pageCommands = {
  // Own commands of the core.
  read_backup_file: own({ path: required('string') }),
  write_backup_file: own({ path: required('string'), content: required('string') }),
  write_restore_point: own({ content: required('string') }),
  remove_restore_point: own({ path: required('string') }),
  get_data_directory: own({}),
  open_data_directory: own({}),
  schedule_data_directory_change: own({ path: required('string') }),
  launch_application: own({ executablePath: required('string') }),
  launch_with_browser: own({ executablePath: required('string'), url: required('string') }),
  save_report_export: own({ path: required('string'), bytes: required('bytes') }),
  export_diagnostic_log: own({ path: required('string'), frontendErrors: required('string') }),
  set_reminder_attention: own({ active: required('boolean') }),

  // Platform services.
  'plugin:sql|load': service({ db: required('string') }),
  'plugin:sql|execute': service({ db: required('string'), query: required('string'), values: required('array') }),
  'plugin:sql|select': service({ db: required('string'), query: required('string'), values: required('array') }),
  'plugin:sql|execute_batch': service({ db: required('string'), statements: required('array') }),
  'plugin:sql|execute_rows': service({ db: required('string'), query: required('string'), rows: required('array') }),
  'plugin:sql|close': service({ db: required('string') }),
  'plugin:store|load': service({ path: required('string'), options: optional('object') }),
  'plugin:store|get': service({ rid: required('integer'), key: required('string') }),
  'plugin:store|set': service({ rid: required('integer'), key: required('string'), value: required('any') }),
  'plugin:store|save': service({ rid: required('integer') }),
  'plugin:dialog|open': service({ options: optional('object') }),
  'plugin:dialog|save': service({ options: optional('object') }),
  'plugin:dialog|message': service({ message: required('string'), title: optional('string'), kind: optional('string') }),
  'plugin:dialog|confirm': service({ message: required('string'), title: optional('string') }),
  'plugin:path|join': service({ paths: required('array') }),
  'plugin:process|restart': service({}),
  'plugin:updater|check': service({ timeout: optional('number') }),
  /** `channel` is a Channel, which crosses the bridge as {"__channel__": id}. */
  'plugin:updater|download_and_install': service({ rid: required('integer'), channel: optional('object') }),
  'plugin:opener|open_url': service({ url: required('string') }),
  'plugin:notification|is_permission_granted': service({}),
  // Sent by the injected Notification script.
  'plugin:notification|request_permission': service({}),
  'plugin:notification|notify': service({ options: required('object') }),
  'plugin:autostart|is_enabled': service({}),
  'plugin:autostart|enable': service({}),
  'plugin:autostart|disable': service({}),
  'plugin:app|version': service({}),
  'plugin:clipboard|write_text': service({ text: required('string'), label: optional('string') }),
  'plugin:clipboard|read_text': service({}),
  'plugin:clipboard|clear': service({}),
  'plugin:vault|initialize': service({ snapshotPath: required('string'), password: required('string') }),
  'plugin:vault|load_client': service({ snapshotPath: required('string'), client: required('string') }),
  'plugin:vault|create_client': service({ snapshotPath: required('string'), client: required('string') }),
  'plugin:vault|get_store_record': service({ snapshotPath: required('string'), client: required('string'), key: required('string') }),
  'plugin:vault|save_store_record': service({
    snapshotPath: required('string'),
    client: required('string'),
    key: required('string'),
    value: required('bytes'),
    lifetime: optional('any'),
  }),
  'plugin:vault|remove_store_record': service({ snapshotPath: required('string'), client: required('string'), key: required('string') }),
  'plugin:vault|save': service({ snapshotPath: required('string') }),
  'plugin:vault|destroy': service({ snapshotPath: required('string') }),
} as const satisfies Record<string, CommandDeclaration>

export type PageCommandName = keyof typeof pageCommands

interface ValueOf {
  string: string
  boolean: boolean
  integer: number
  number: number
  /** Bytes: a JSON array of integers 0..255, or a Uint8Array, which the bridge sends as base64. */
  bytes: number[] | Uint8Array
  object: object
  array: readonly unknown[]
  any: unknown
}

type ArgsOf<K extends PageCommandName> = (typeof pageCommands)[K]['args']
type RequiredKeys<A> = { [P in keyof A]: A[P] extends { optional: false } ? P : never }[keyof A]
type OptionalKeys<A> = { [P in keyof A]: A[P] extends { optional: true } ? P : never }[keyof A]
type TypeOf<S> = S extends { type: infer T extends ArgType } ? ValueOf[T] : never

/** The argument object of a command, exactly its keys. */
export type CommandArgs<K extends PageCommandName> = {
  [P in RequiredKeys<ArgsOf<K>>]: TypeOf<ArgsOf<K>[P]>
} & {
  [P in OptionalKeys<ArgsOf<K>>]?: TypeOf<ArgsOf<K>[P]>
}

/** Commands without arguments may be called without an argument object. */
export type ArgsParameter<K extends PageCommandName> = keyof ArgsOf<K> extends never
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>]
