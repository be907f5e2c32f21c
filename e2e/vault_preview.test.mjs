// The vault in browser preview mode: there is none. The settings section says so and offers
// no button; the launcher's account actions refuse with a toast and open no dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { usePreview } from './support/browser.mjs';

const preview = usePreview();

test('preview mode has no vault: the label, no button, and the launcher refuses', async () => {
  const context = await preview.browser.newContext({ viewport: { width: 1240, height: 800 }, reducedMotion: 'reduce' });
  // Past the first-run guide, which would cover the page.
  await context.addInitScript(() => localStorage.setItem('quillharbor.onboarding.completed.v1', 'true'));
  try {
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(`${preview.server.origin}/index.html#/settings?section=accounts`);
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
