import { Bell, BellRing, Check, Pencil, Repeat, Trash2 } from 'lucide-vue-next'
import { spriteIcons } from '../common/iconSprite'

// The icons every item card repeats, drawn once in the page's sprite.
export const ITEM_ICONS = spriteIcons({
  'qh-item-check': { icon: Check, attrs: { strokeWidth: 3 } },
  'qh-item-repeat': { icon: Repeat },
  'qh-item-edit': { icon: Pencil },
  'qh-item-bell': { icon: Bell },
  'qh-item-bell-ringing': { icon: BellRing },
  'qh-item-delete': { icon: Trash2 },
})
