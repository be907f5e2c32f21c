import { availableParallelism } from 'node:os'
import { fileURLToPath, URL } from 'node:url'
import vue from '@vitejs/plugin-vue'
import { defineConfig } from 'vitest/config'

const uiRoot = fileURLToPath(new URL('./ui', import.meta.url))
const outDir = fileURLToPath(new URL('./ui-dist', import.meta.url))

// The core packs ui-dist/ into the program and serves it under a policy that
// allows no inline script and no network from the page: the document names one
// module script and one stylesheet with stable, hashed names under /assets/.
// Every view but the dashboard, and the parts the first paint does not show,
// are chunks of their own (script and stylesheet) fetched from /assets/ when
// first needed, so the first paint parses only the shell's and the dashboard's.
export default defineConfig({
  root: uiRoot,
  base: '/',
  publicDir: fileURLToPath(new URL('./ui/public', import.meta.url)),
  // Keep caches beside the installed packages, not inside the page sources.
  cacheDir: fileURLToPath(new URL('./node_modules/.vite', import.meta.url)),
  // No component uses the options API; leaving it out makes the first chunk smaller.
  plugins: [vue({ features: { optionsAPI: false } })],
  // The backup passphrase a build may set; empty keeps the program's default.
  define: { __QH_BACKUP_PASSPHRASE__: JSON.stringify(process.env.QH_BACKUP_PASSPHRASE ?? '') },
  build: {
    outDir,
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: true,
    // No preload links: the engine does not hand a module a preload link fetched to the import
    // that asks for it, so every lazily fetched chunk and its imports were read, unpacked and
    // sent to the page twice. The import alone fetches each once; the stylesheets a chunk needs
    // are still put in before it runs. (The polyfill would be an inline script in index.html,
    // which the policy refuses.)
    modulePreload: false,
    // Small images would otherwise become data: URLs; keep every asset a file
    // so the packed page refers to its files by name.
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    root: uiRoot,
    environment: 'jsdom',
    include: ['**/*.test.ts'],
    restoreMocks: true,
    unstubGlobals: true,
    // Tests wait for conditions, never for durations; these limits only end a test or hook
    // that hangs. Mounting a whole view or restoring a large backup under jsdom takes tens of
    // seconds on a loaded two-core machine, so the limits sit well above that.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // The pool gives each test file's worker a fixed minute to start (Node, jsdom, the first
    // imports); with one worker per core on a loaded machine they starve each other past it.
    maxWorkers: Math.max(1, Math.floor(availableParallelism() / 2)),
  },
})
