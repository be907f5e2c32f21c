import { Bell, Info, KeyRound, Laptop, MoonStar, Palette, ShieldCheck, Sun } from 'lucide-vue-next'
import type { Component } from 'vue'
import type { SkinId, ThemeId } from './settings'

export type SettingsSectionId = 'appearance' | 'reminders' | 'accounts' | 'data' | 'about'

export interface SettingsSection {
  id: SettingsSectionId
  label: string
  copy: string
  icon: Component
}

export const settingsSections: SettingsSection[] = [
  { id: 'appearance', label: '外观与布局', copy: '主题、配色与侧栏', icon: Palette },
  { id: 'reminders', label: '提醒与启动', copy: '通知和开机运行', icon: Bell },
  { id: 'accounts', label: '账号保险库', copy: '密码如何被保护', icon: KeyRound },
  { id: 'data', label: '数据与备份', copy: '导出和恢复', icon: ShieldCheck },
  { id: 'about', label: '关于栖羽台', copy: '版本、理念与反馈', icon: Info },
]

export function isSettingsSection(value: unknown): value is SettingsSectionId {
  return settingsSections.some((section) => section.id === value)
}

export const themeOptions: Array<{ id: ThemeId; label: string; icon: Component }> = [
  { id: 'light', label: '浅色', icon: Sun },
  { id: 'system', label: '跟随系统', icon: Laptop },
  { id: 'dark', label: '深色', icon: MoonStar },
]

export interface SkinOption {
  id: SkinId
  label: string
  description: string
  /** The miniature is drawn in the skin's own colours, whichever skin is active. */
  preview: { accent: string; radius: string; sidebar: string; canvas: string; panel: string }
}

export const skinOptions: SkinOption[] = [
  {
    id: 'violet',
    label: '夜航紫',
    description: '深靛侧栏与冷紫桌面光，安静、专注、有科技感。',
    preview: { accent: '#6868e5', radius: '10px', sidebar: '#171921', canvas: '#eceef8', panel: '#ffffff' },
  },
  {
    id: 'ocean',
    label: '潮汐蓝',
    description: '海水蓝绿与通透表面，清醒、轻盈、适合长时间工作。',
    preview: { accent: '#16859a', radius: '13px', sidebar: '#102a31', canvas: '#e3f1f3', panel: '#fbffff' },
  },
  {
    id: 'berry',
    label: '胶片莓',
    description: '酒莓与暖灰纸张质感，克制复古，层次更利落。',
    preview: { accent: '#ac486f', radius: '7px', sidebar: '#301c25', canvas: '#efe7e6', panel: '#fffdfb' },
  },
  {
    id: 'apricot',
    label: '日落杏',
    description: '暖杏光晕与深咖侧栏，柔和松弛但不失清晰。',
    preview: { accent: '#cc7139', radius: '15px', sidebar: '#34261f', canvas: '#f5eadc', panel: '#fffdf8' },
  },
]
