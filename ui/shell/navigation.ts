import {
  CalendarDays,
  ChartColumn,
  LayoutDashboard,
  ListChecks,
  MonitorUp,
  Timer,
} from 'lucide-vue-next'
import type { Component } from 'vue'

export interface NavigationEntry {
  path: string
  label: string
  icon: Component
}

// Sidebar order, which is not the route order: focus comes before the calendar.
export const navigationEntries: NavigationEntry[] = [
  { path: '/', label: '今日概览', icon: LayoutDashboard },
  { path: '/tasks', label: '待办事项', icon: ListChecks },
  { path: '/focus', label: '番茄钟', icon: Timer },
  { path: '/calendar', label: '日历', icon: CalendarDays },
  { path: '/launcher', label: '应用与网站', icon: MonitorUp },
  { path: '/reports', label: '效率报告', icon: ChartColumn },
]
