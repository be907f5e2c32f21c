import { AppWindow, Copy, ExternalLink, Globe, KeyRound, Star, Trash2 } from 'lucide-vue-next'
import { spriteIcons } from '../common/iconSprite'

// The icons every launch card repeats, drawn once in the page's sprite.
export const LAUNCHER_ICONS = spriteIcons({
  'qh-launcher-app': { icon: AppWindow },
  'qh-launcher-site': { icon: Globe },
  'qh-launcher-open': { icon: ExternalLink },
  'qh-launcher-key': { icon: KeyRound },
  'qh-launcher-copy': { icon: Copy },
  'qh-launcher-star': { icon: Star },
  'qh-launcher-star-filled': { icon: Star, attrs: { fill: 'currentColor' } },
  'qh-launcher-delete': { icon: Trash2 },
})
