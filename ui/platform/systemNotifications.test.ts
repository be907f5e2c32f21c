import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { answerByName, installFakeBridge } from '../testing/fakeBridge'
import { ensureNotificationPermission, notify, NOTIFY_TIMEOUT_MS } from './systemNotifications'

type Permission = 'default' | 'granted' | 'denied'

/** The page's notification object, as the shell or a browser gives it. */
function installNotification(
  permission: Permission,
  answer: () => Promise<Permission> = async () => permission,
  outcome: 'show' | 'error' | 'nothing' = 'show',
) {
  const shown: Array<{ title: string; body?: string }> = []
  const requestPermission = vi.fn(answer)
  class FakeNotification extends EventTarget {
    static permission = permission
    static requestPermission = requestPermission
    constructor(title: string, options?: { body?: string }) {
      super()
      shown.push({ title, body: options?.body })
      // The shell tells the outcome only after the constructor has returned.
      if (outcome !== 'nothing') setTimeout(() => this.dispatchEvent(new Event(outcome)), 5)
    }
  }
  vi.stubGlobal('Notification', FakeNotification)
  return { shown, requestPermission }
}

function desktop(serviceGranted: boolean | (() => Promise<boolean>)) {
  return installFakeBridge(
    answerByName({
      'plugin:notification|is_permission_granted': typeof serviceGranted === 'function' ? serviceGranted : () => serviceGranted,
    }),
  )
}

describe('ensureNotificationPermission', () => {
  it.each([
    // mode, page permission, service answer, request answer, expected, asked the user
    ['desktop', 'default', true, 'denied', true, false],
    ['desktop', 'default', false, 'granted', true, true],
    ['desktop', 'default', false, 'denied', false, true],
    ['desktop', 'granted', false, 'denied', true, false],
    ['desktop', 'denied', true, 'denied', false, true],
    ['preview', 'granted', null, 'denied', true, false],
    ['preview', 'default', null, 'granted', true, true],
    ['preview', 'default', null, 'default', false, true],
    ['preview', 'denied', null, 'denied', false, true],
  ] as const)('%s, page %s, service %s, request %s: %s', async (mode, permission, service, request, expected, asked) => {
    if (mode === 'desktop') desktop(service as boolean)
    const { requestPermission } = installNotification(permission, async () => request)
    await expect(ensureNotificationPermission()).resolves.toBe(expected)
    expect(requestPermission).toHaveBeenCalledTimes(asked ? 1 : 0)
  })

  it('answers false where there are no notifications at all', async () => {
    vi.stubGlobal('Notification', undefined)
    await expect(ensureNotificationPermission()).resolves.toBe(false)
    desktop(true)
    await expect(ensureNotificationPermission()).resolves.toBe(false)
  })
})

describe('notify', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  it.each([
    ['desktop', 'show', true],
    ['desktop', 'error', false],
    ['preview', 'nothing', true],
  ] as const)('in %s mode, a notification whose outcome is "%s" answers %s', async (mode, outcome, expected) => {
    if (mode === 'desktop') desktop(true)
    const { shown } = installNotification(mode === 'desktop' ? 'default' : 'granted', undefined, outcome)
    const answer = notify('栖羽台提醒', '写周报')
    await vi.advanceTimersByTimeAsync(10)
    await expect(answer).resolves.toBe(expected)
    expect(shown).toEqual([{ title: '栖羽台提醒', body: '写周报' }])
  })

  it('shows nothing without permission', async () => {
    const { shown } = installNotification('denied')
    await expect(notify('栖羽台提醒', '写周报')).resolves.toBe(false)
    expect(shown).toEqual([])
  })

  // None of these may reach the caller as a rejection: the reminder pass and
  // the focus timer go on whatever the notification service does.
  it.each([
    ['the service query fails', () => desktop(() => Promise.reject('Command not allowed by ACL')), () => installNotification('default')],
    ['the permission request fails', () => {}, () => installNotification('default', () => Promise.reject(new Error('blocked')))],
    [
      'the constructor throws',
      () => {},
      () =>
        vi.stubGlobal(
          'Notification',
          class {
            static permission = 'granted'
            constructor() {
              throw new TypeError('Illegal constructor')
            }
          },
        ),
    ],
  ])('answers false when %s', async (_label, arrangeShell, arrangeNotification) => {
    arrangeShell()
    arrangeNotification()
    await expect(notify('栖羽台通知测试', '提醒功能工作正常。')).resolves.toBe(false)
  })

  it.each([
    // what never answers, arrange, permission answered in time
    ['the service', () => desktop(() => new Promise<boolean>(() => {})), () => installNotification('default'), undefined],
    [
      'the permission request',
      () => {},
      () => installNotification('default', () => new Promise<Permission>(() => {})),
      undefined,
    ],
    ['the notification server', () => desktop(true), () => installNotification('default', undefined, 'nothing'), true],
  ])('answers false when %s never answers', async (_label, arrangeShell, arrangeNotification, permitted) => {
    arrangeShell()
    arrangeNotification()
    const answers: Array<boolean | undefined> = [undefined, undefined]
    void notify('栖羽台提醒', '写周报').then((value) => (answers[0] = value))
    void ensureNotificationPermission().then((value) => (answers[1] = value))
    await vi.advanceTimersByTimeAsync(NOTIFY_TIMEOUT_MS - 1)
    expect(answers).toEqual([undefined, permitted])
    await vi.advanceTimersByTimeAsync(1)
    expect(answers).toEqual([false, permitted ?? false])
  })
})
