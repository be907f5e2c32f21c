import { createRouter, createWebHashHistory, type RouteRecordRaw, type RouterHistory } from 'vue-router'
import DashboardView from '../items/DashboardView.vue'

export const MAIN_CONTENT_ID = 'main-content'

// No catch-all: an unknown path keeps the shell and leaves the main area empty.
// The dashboard is the first page of every start and comes with the page; every other view
// is its own chunk, fetched when it is first opened, so the first paint never waits for them.
export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'dashboard', component: DashboardView },
  { path: '/tasks', name: 'tasks', component: () => import('../items/TasksView.vue') },
  { path: '/calendar', name: 'calendar', component: () => import('../items/CalendarView.vue') },
  { path: '/focus', name: 'focus', component: () => import('../items/PomodoroView.vue') },
  { path: '/launcher', name: 'launcher', component: () => import('../launcher/LauncherView.vue') },
  { path: '/reports', name: 'reports', component: () => import('../reports/ReportsView.vue') },
  { path: '/settings', name: 'settings', component: () => import('./SettingsView.vue') },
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
