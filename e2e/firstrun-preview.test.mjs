// The first-run guide, the sample workspace and the diagnostic export in browser preview
// mode: the guide and the sample work on the page's own records; the export refuses.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { usePreview } from './support/browser.mjs';

const preview = usePreview();

test('in preview mode the guide loads the sample and the diagnostic export refuses', async () => {
  const context = await preview.browser.newContext({ viewport: { width: 1240, height: 860 }, reducedMotion: 'reduce' });
  try {
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await page.goto(`${preview.server.origin}/index.html#/`);
    await page.waitForSelector('[role="dialog"][aria-labelledby="first-run-title"]');

    await page.click('[data-testid="guide-sample"]');
    await page.waitForSelector('[aria-labelledby="first-run-title"]', { state: 'detached' });
    await page.waitForSelector('.dashboard-view .item-title:has-text("处理今天的核心任务")');
    const manifest = await page.evaluate(() => JSON.parse(localStorage.getItem('quillharbor.sample-data.v1')));
    assert.deepEqual(
      [manifest.itemIds.length, manifest.sessionIds.length, manifest.categoryIds.length, manifest.targetIds.length],
      [5, 3, 1, 2],
    );
    assert.equal(await page.evaluate(() => localStorage.getItem('quillharbor.onboarding.completed.v1')), 'true');

    await page.goto(`${preview.server.origin}/index.html#/settings?section=about`);
    await page.click('[data-testid="export-diagnostics"]');
    await page.waitForSelector('.toast:has-text("请在桌面应用中导出诊断日志")');
    assert.deepEqual(pageErrors, []);
  } finally {
    await context.close();
  }
});
