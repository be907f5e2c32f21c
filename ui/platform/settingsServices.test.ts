import { describe, expect, it } from 'vitest'
import { answerByName, installFakeBridge } from '../testing/fakeBridge'
import * as autostart from './autostart'
import { isPermissionGranted } from './notification'
import { KeyValueStore } from './store'

// The core decodes these names and keys exactly; pinned as they cross the bridge.
describe('key-value store, autostart and notification wrappers', () => {
  it.each([
    ['autostart query', () => autostart.isEnabled(), 'plugin:autostart|is_enabled', {}],
    ['autostart enable', () => autostart.enable(), 'plugin:autostart|enable', {}],
    ['autostart disable', () => autostart.disable(), 'plugin:autostart|disable', {}],
    ['notification permission', () => isPermissionGranted(), 'plugin:notification|is_permission_granted', {}],
    [
      'store load with defaults',
      () => KeyValueStore.load('settings.json', { autoSave: true, defaults: { theme: 'light' } }),
      'plugin:store|load',
      { path: 'settings.json', options: { autoSave: true, defaults: { theme: 'light' } } },
    ],
    [
      'store load without defaults',
      () => KeyValueStore.load('settings.json', { autoSave: true }),
      'plugin:store|load',
      { path: 'settings.json', options: { autoSave: true } },
    ],
  ] as const)('%s', async (_label, call, name, args) => {
    const { bridge } = installFakeBridge(async () => 7)
    await call()
    expect(bridge.invoke).toHaveBeenCalledTimes(1)
    expect(bridge.invoke.mock.calls[0][0]).toBe(name)
    expect(JSON.parse(JSON.stringify(bridge.invoke.mock.calls[0][1]))).toStrictEqual(args)
  })

  it('reads, writes and saves through the resource id the load answered', async () => {
    const held = new Map<string, unknown>([['theme', 'dark'], ['empty', null]])
    const { bridge } = installFakeBridge(
      answerByName({
        'plugin:store|load': () => 42,
        'plugin:store|get': ({ key }) => [held.get(key as string) ?? null, held.has(key as string)],
        'plugin:store|set': ({ key, value }) => {
          held.set(key as string, value)
          return null
        },
        'plugin:store|save': () => null,
      }),
    )
    const store = await KeyValueStore.load('settings.json')
    expect(await store.get('theme')).toBe('dark')
    expect(await store.get('skin')).toBeUndefined()
    // A key that holds null is there, with the value null.
    expect(await store.get('empty')).toBeNull()
    await store.set('skin', 'ocean')
    await store.save()
    expect(held.get('skin')).toBe('ocean')
    expect(bridge.invoke.mock.calls.slice(1).map(([name, args]) => [name, args])).toEqual([
      ['plugin:store|get', { rid: 42, key: 'theme' }],
      ['plugin:store|get', { rid: 42, key: 'skin' }],
      ['plugin:store|get', { rid: 42, key: 'empty' }],
      ['plugin:store|set', { rid: 42, key: 'skin', value: 'ocean' }],
      ['plugin:store|save', { rid: 42 }],
    ])
  })
})
