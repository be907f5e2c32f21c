// The page starts with the shell and the dashboard only; every other view, and the dashboard's
// editor, is fetched when first opened and must then be there with its own styles.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { waitFor, withProgram } from './support/webdriver.mjs';

const loadedSheets = `return [...document.querySelectorAll('link[rel="stylesheet"]')]
  .map((link) => new URL(link.href).pathname.replace(/^\\/assets\\//, '').replace(/-[^-]+\\.css$/, ''));`;

// Each view: the sidebar link that opens it, its root, and a rule of its own stylesheet.
const views = [
  { path: '/tasks', root: '.tasks-view', styled: '.tasks-toolbar', display: 'flex' },
  { path: '/focus', root: '.focus-view', styled: '.focus-layout', display: 'grid', sheet: 'PomodoroView' },
  { path: '/calendar', root: '.calendar-view', styled: '.calendar-layout', display: 'grid', sheet: 'CalendarView' },
  { path: '/launcher', root: '.launcher-view', styled: '.launcher-heading', display: 'flex', sheet: 'LauncherView' },
  { path: '/reports', root: '.reports-view', styled: '.reports-toolbar', display: 'flex', sheet: 'ReportsView' },
  { path: '/settings', root: '.settings-view, .settings-workspace', styled: '.settings-workspace', display: 'grid',
    sheet: 'SettingsView' },
];

test('the first paint brings only the shell\'s and the dashboard\'s styles; each view brings its own when opened', async () => {
  await withProgram({}, async (session) => {
    const first = await session.execute(loadedSheets);
    assert.equal(first[0], 'index');
    for (const view of views) {
      if (view.sheet) assert.ok(!first.includes(view.sheet), `${view.sheet} came with the first paint`);
    }
    assert.equal(
      await session.execute('return getComputedStyle(document.querySelector(".summary-grid")).display;'),
      'grid',
      'the dashboard is styled at once',
    );

    for (const view of views) {
      await session.click(`.sidebar-link[href="#${view.path}"]`);
      const display = await waitFor(
        () =>
          session.execute(
            `const root = document.querySelector(arguments[0]);
             const styled = root && document.querySelector(arguments[1]);
             return styled ? getComputedStyle(styled).display : null;`,
            [view.root, view.styled],
          ),
        { what: `the view of ${view.path}` },
      );
      assert.equal(display, view.display, `${view.styled} on ${view.path}`);
      if (view.sheet) assert.ok((await session.execute(loadedSheets)).includes(view.sheet));
    }
  });
});

test('the dashboard\'s editor opens on an item of today although it does not come with the first paint', async () => {
  await withProgram({}, async (session) => {
    const status = await session.invoke('get_data_directory', {});
    assert.equal(status.ok, true, status.error);
    const db = status.value.databaseUrl;
    assert.equal((await session.invoke('plugin:sql|load', { db })).ok, true);
    const now = Date.now();
    const inserted = await session.invoke('plugin:sql|execute', {
      db,
      query:
        'INSERT INTO items (id, item_type, title, start_at, timezone, created_at, updated_at) ' +
        "VALUES ('lazy-editor', 'task', '检查懒加载的编辑器', $1, 'Asia/Shanghai', $1, $1)",
      values: [now],
    });
    assert.equal(inserted.ok, true, inserted.error);
    await session.execute('document.documentElement.dataset.appMounted = ""; location.reload();');
    await session.waitMounted();

    const edit = '[aria-label="编辑检查懒加载的编辑器"]';
    await waitFor(() => session.execute('return document.querySelector(arguments[0]) !== null;', [edit]), {
      what: 'the item on the dashboard',
    });
    await session.click(edit);
    const heading = await waitFor(
      () => session.execute('return document.querySelector(\'[role="dialog"] .composer-heading\')?.textContent ?? null;'),
      { what: 'the editor' },
    );
    assert.equal(heading.trim(), '编辑事项');
    assert.equal(
      await session.execute('return document.querySelector(\'[role="dialog"] input\')?.value ?? null;'),
      '检查懒加载的编辑器',
    );
  });
});
