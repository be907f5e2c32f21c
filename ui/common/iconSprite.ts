// One drawing of each icon a long list repeats. Its cards name a symbol with
// <svg><use href="#id"/></svg>, a static element Vue copies, where an icon component per card
// would build and patch its whole SVG tree for every card drawn (and a scroll draws dozens a
// frame). The symbols live in one hidden SVG at the end of the body, put there the first time
// a page asks for them and kept: they are a few hundred bytes.
import { h, markRaw, render, type Component } from 'vue'

export interface SpriteIcon {
  icon: Component
  /** The icon component's props, such as a fill or a stroke width. */
  attrs?: Record<string, unknown>
}

/** Symbol ids and their icons; mark the table raw where it is declared. */
export type SpriteIcons = Readonly<Record<string, SpriteIcon>>

export function spriteIcons<T extends Record<string, SpriteIcon>>(icons: T): T {
  return markRaw(icons)
}

/** Puts the symbols of `icons` into the document unless they are there already. */
export function useIconSprite(icons: SpriteIcons): void {
  if (typeof document === 'undefined') return
  const missing = Object.entries(icons).filter(([id]) => document.getElementById(id) === null)
  if (missing.length === 0) return
  const host = document.createElement('div')
  host.className = 'icon-sprite'
  host.setAttribute('aria-hidden', 'true')
  render(
    h(
      'svg',
      { focusable: 'false', width: 0, height: 0 },
      missing.map(([id, entry]) => h('symbol', { id, viewBox: '0 0 24 24' }, [h(entry.icon, { size: 24, ...entry.attrs })])),
    ),
    host,
  )
  document.body.append(host)
}
