import { createPinia } from 'pinia'
import { createApp } from 'vue'
import App from './shell/App.vue'
import { frontendDiagnostics } from './shell/frontendDiagnostics'
import { appRouter } from './shell/router'
import { startItemsLoad } from './shell/startup'
import { registerLauncherAccounts } from './vault/registerLauncherAccounts'
import './shell/tokens.css'
import './styles.css'

export function pageBootstrap(): void {
  const app = createApp(App)
  // First, so that errors of the start-up itself are caught.
  frontendDiagnostics.initialize()
  app.use(createPinia())
  registerLauncherAccounts()
  // The dashboard's data is on its way while the page mounts.
  startItemsLoad()
  app.use(appRouter)
  // Wait for the first navigation so the mount signal means the view is there.
  void appRouter.isReady().then(() => app.mount('#app'))
}

pageBootstrap()
