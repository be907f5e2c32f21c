import { createRouter, createWebHashHistory, type RouteRecordRaw, type RouterHistory } from 'vue-router'
import CalendarView from '../items/CalendarView.vue'
import DashboardView from '../items/DashboardView.vue'
import PomodoroView from '../items/PomodoroView.vue'
import TasksView from '../items/TasksView.vue'
import LauncherView from '../launcher/LauncherView.vue'
import ReportsView from '../reports/ReportsView.vue'
import SettingsView from './SettingsView.vue'

export const MAIN_CONTENT_ID = 'main-content'

// No catch-all: an unknown path keeps the shell and leaves the main area empty.
export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'dashboard', component: DashboardView },
  { path: '/tasks', name: 'tasks', component: TasksView },
  { path: '/calendar', name: 'calendar', component: CalendarView },
  { path: '/focus', name: 'focus', component: PomodoroView },
  { path: '/launcher', name: 'launcher', component: LauncherView },
  { path: '/reports', name: 'reports', component: ReportsView },
  { path: '/settings', name: 'settings', component: SettingsView },
  { path: '/about', redirect: { path: '/settings', query: { section: 'about' } } },
]

/**
 * The main area, not the window, is the page's scroll container, so the
 * router's own scroll handling never sees it. A new page starts at its top,
 * and keyboard users land in it once it has been drawn.
 */
function showNewPageFromTop() {
  const main = document.getElementById(MAIN_CONTENT_ID)
  if (main) {
    main.scrollTop = 0
  }
  requestAnimationFrame(() => {
    const drawn = document.getElementById(MAIN_CONTENT_ID)
    if (drawn) {
      drawn.scrollTop = 0
      drawn.focus({ preventScroll: true })
    }
  })
}

export function createAppRouter(history: RouterHistory = createWebHashHistory()) {
  const router = createRouter({ history, routes })
  router.afterEach((_to, _from, failure) => {
    if (!failure) {
      showNewPageFromTop()
    }
  })
  return router
}

export const appRouter = createAppRouter()
