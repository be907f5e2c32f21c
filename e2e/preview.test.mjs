// The built page without the core (browser preview mode): the shell, the settings kept in
// the page's local storage, and the preview status where the data folder would be.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { usePreview } from './support/browser.mjs';

const PREVIEW_SETTINGS_KEY = 'quillharbor.preview.settings.v1';

const navigation = [
  ['#/', '今日概览'],
  ['#/tasks', '待办事项'],
  ['#/focus', '番茄钟'],
  ['#/calendar', '日历'],
  ['#/launcher', '应用与网站'],
  ['#/reports', '效率报告'],
  ['#/settings', '设置'],
];

const preview = usePreview();

// Each test in a context of its own, so it starts with empty local storage. `expected`
// lists the problems (as patterns) that the page must report, in order; any other page
// error or console error fails the test.
async function withPreviewPage(run, expected = []) {
  const context = await preview.browser.newContext({ viewport: { width: 1240, height: 800 }, reducedMotion: 'reduce' });
  try {
    // The first-run guide would cover the pages these tests look at.
    await context.addInitScript(() => localStorage.setItem('quillharbor.onboarding.completed.v1', 'true'));
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    // Start-up failures the shell survives are reported on the console.
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`console: ${message.text()}`);
    });
    const open = async (hash) => {
      await page.goto(`${preview.server.origin}/index.html${hash}`);
      await page.waitForFunction(() => document.documentElement.dataset.appMounted === 'true');
    };
    await run(page, open);
    assert.equal(problems.length, expected.length, problems.join('\n'));
    problems.forEach((problem, index) => assert.match(problem, expected[index]));
  } finally {
    await context.close();
  }
}

const root = (page) =>
  page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    skin: document.documentElement.getAttribute('data-skin'),
    collapsed: document.querySelector('.app-shell').classList.contains('sidebar-collapsed'),
  }));

test('the page runs in a browser without the core', async () => {
  await withPreviewPage(async (page, open) => {
    await open('#/');
    assert.equal(await page.evaluate(() => '__QUILLHARBOR__' in window), false);
    const links = await page.$$eval('aside.sidebar a.sidebar-link', (elements) =>
      elements.map((element) => [element.getAttribute('href'), element.textContent.trim()]),
    );
    assert.deepEqual(links, navigation);
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    assert.deepEqual(await root(page), { theme: 'light', skin: 'violet', collapsed: false });

    // Every choice of the settings page, then a reload: all four come back from the one entry.
    await page.click('aside.sidebar a[href="#/settings"]');
    await page.click('[data-theme-option="dark"]');
    await page.locator('.toast', { hasText: '明暗模式已保存' }).waitFor();
    await page.click('[data-skin-option="berry"]');
    await page.locator('.toast', { hasText: '视觉皮肤已切换' }).waitFor();
    await page.click('button.switch[aria-label="收起左侧菜单"]');
    await page.click('.settings-nav-button[data-section="reminders"]');
    await page.click('[data-testid="autostart-switch"]');
    await page.locator('.toast', { hasText: '已开启开机启动' }).waitFor();
    assert.deepEqual(await root(page), { theme: 'dark', skin: 'berry', collapsed: true });
    const stored = { theme: 'dark', skin: 'berry', autoStart: true, sidebarCollapsed: true };
    const entry = () => page.evaluate((key) => JSON.parse(localStorage.getItem(key)), PREVIEW_SETTINGS_KEY);
    assert.deepEqual(await entry(), stored);

    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    assert.deepEqual(await root(page), { theme: 'dark', skin: 'berry', collapsed: true });
    await page.click('.settings-nav-button[data-section="reminders"]');
    assert.equal(await page.getAttribute('[data-testid="autostart-switch"]', 'aria-checked'), 'true');
    assert.deepEqual(await entry(), stored);

    // Where the data folder would be, the preview says so.
    await page.click('.settings-nav-button[data-section="data"]');
    const card = page.locator('.data-card');
    await card.locator('[data-testid="data-path"]', { hasText: '浏览器预览模式' }).waitFor();
    assert.equal(await card.locator('#data-location-title').innerText(), '默认数据位置');
    assert.equal(
      await card.locator('.data-card-usage').innerText(),
      '当前占用约 1 KB。默认数据目录仍会保留少量界面设置和位置指针。',
    );
    await open('#/about');
    assert.equal(page.url().endsWith('/index.html#/settings?section=about'), true, page.url());
    await page.locator('[data-testid="about-data-path"]', { hasText: '浏览器预览模式' }).waitFor();
    assert.equal(await page.innerText('[data-testid="about-version"]'), 'v0.1.3');
    // Updates belong to the desktop program.
    await page.click('[data-testid="update-card"] button');
    await page.locator('[data-testid="update-status"]', { hasText: '请在桌面应用中检查更新。' }).waitFor();
  });
});

test('a damaged preview entry leaves the plain palette and a working shell', async () => {
  await withPreviewPage(async (page, open) => {
    await open('#/');
    await page.evaluate((key) => localStorage.setItem(key, '{not json'), PREVIEW_SETTINGS_KEY);
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.appMounted === 'true');
    await page.click('aside.sidebar a[href="#/tasks"]');
    await page.waitForFunction(() => location.hash === '#/tasks' && document.querySelector('#main-content .page'));
    assert.deepEqual(await root(page), { theme: null, skin: null, collapsed: false });
  }, [/^console: \[栖羽台\] 无法加载设置/]);
});
