// The vault in browser preview mode: there is none. The settings section says so and offers
// no button; the launcher's account actions refuse with a toast and open no dialog.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser, serveDirectory } from './support/browser.mjs';

const distDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'ui-dist');
let server;
let browser;

before(async () => {
  assert.ok(existsSync(join(distDir, 'index.html')), 'the page is built (npm run build)');
  server = await serveDirectory(distDir);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('preview mode has no vault: the label, no button, and the launcher refuses', async () => {
  const context = await browser.newContext({ viewport: { width: 1240, height: 800 }, reducedMotion: 'reduce' });
  try {
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(`${server.origin}/index.html#/settings?section=accounts`);
    await page.waitForFunction(() => document.documentElement.dataset.appMounted === 'true');
    await page.locator('[data-testid="vault-status-label"]', { hasText: '仅桌面端可用' }).waitFor();
    assert.equal(await page.locator('[data-testid="vault-open"], [data-testid="vault-close"]').count(), 0);

    await page.click('aside.sidebar a[href="#/launcher"]');
    await page.click('[data-action="add-target"]');
    await page.click('[data-type="site"]');
    await page.fill('input[name="name"]', '预览站点');
    await page.fill('input[name="address"]', 'example.com');
    await page.click('[data-action="save-target"]');
    await page.locator('.toast', { hasText: '启动项已保存' }).waitFor();
    await page.click('[data-action="accounts"]');
    await page.locator('.toast', { hasText: '账号保护功能只能在桌面应用中使用。' }).waitFor();
    assert.equal(await page.locator('[data-testid="vault-dialog"], [data-testid="account-manager"]').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
