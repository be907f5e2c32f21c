import { createPinia } from 'pinia'
import { createApp } from 'vue'
import App from './shell/App.vue'
import { afterFirstPaint } from './shell/afterFirstPaint'
import { frontendDiagnostics } from './shell/frontendDiagnostics'
import { appRouter } from './shell/router'
import { startItemsLoad } from './shell/startup'
import { registerLauncherAccounts } from './vault/registerLauncherAccounts'
import './shell/tokens.css'
import './styles.css'

let launcherAccountsRegistered = false

function registerLauncherAccountsOnce(): void {
  if (!launcherAccountsRegistered) {
    launcherAccountsRegistered = true
    registerLauncherAccounts()
  }
}

export function pageBootstrap(): void {
  const app = createApp(App)
  // First, so that errors of the start-up itself are caught.
  frontendDiagnostics.initialize()
  app.use(createPinia())
  // The dashboard's data is on its way while the page mounts.
  startItemsLoad()
  // The launcher page's account parts (and the store behind them) are no part of the first
  // screen: they are given once it is drawn, or before, should the launcher page come first.
  appRouter.beforeEach((to) => {
    if (to.name === 'launcher') registerLauncherAccountsOnce()
  })
  app.use(appRouter)
  // Wait for the first navigation so the mount signal means the view is there.
  void appRouter.isReady().then(() => {
    app.mount('#app')
    afterFirstPaint(registerLauncherAccountsOnce)
  })
}

pageBootstrap()
