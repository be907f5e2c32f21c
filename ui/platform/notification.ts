import { call } from './commands'

// The answers of the commands called here (see CommandResults).
declare module './commands' {
  interface CommandResults {
    'plugin:notification|is_permission_granted': boolean
    /** Sent by the injected Notification script. */
    'plugin:notification|request_permission': string
    'plugin:notification|notify': null
  }
}

/**
 * What the core's notification service says about the permission. The page's
 * own `Notification` object (permission state, request, constructor) is put in
 * place by the desktop shell; this asks the service behind it.
 */
export function isPermissionGranted(): Promise<boolean> {
  return call('plugin:notification|is_permission_granted')
}
