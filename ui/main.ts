import { createPinia } from 'pinia'
import { createApp } from 'vue'
import { createRouter, createWebHashHistory } from 'vue-router'
import App from './App.vue'
import './styles.css'

// The document is always index.html; the view lives in the URL fragment.
const router = createRouter({
  history: createWebHashHistory(),
  routes: [{ path: '/', name: 'dashboard', component: { render: () => null } }],
})

const app = createApp(App)
app.use(createPinia())
app.use(router)
// Wait for the first navigation so the start-up signal means the view is there.
void router.isReady().then(() => app.mount('#app'))
