import { call } from './commands'

/**
 * What the core's notification service says about the permission. The page's
 * own `Notification` object (permission state, request, constructor) is put in
 * place by the desktop shell; this asks the service behind it.
 */
export function isPermissionGranted(): Promise<boolean> {
  return call('plugin:notification|is_permission_granted')
}
