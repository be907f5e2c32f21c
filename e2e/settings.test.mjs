// The settings page and the shell in the real program: what a choice writes to disk and
// what the next start shows, start at log-on, the test notification, and the data folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { isDeepStrictEqual } from 'node:util';
import {
  closeSync,
  existsSync,
  ftruncateSync,
  mkdirSync,
  openSync,
  readFileSync,
  realpathSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';

import { binary, makeHome, startBus, waitFor, withProgram } from './support/webdriver.mjs';
import { startNotificationServer } from './support/program.mjs';
import {
  appearanceOf,
  autostartEntryOf,
  dataFolderOf,
  folderBytes,
  go,
  openSettings,
  settingsFileOf,
  textOf,
  waitForText,
  waitForToast,
} from './support/page.mjs';

const EXPANDED_WIDTH = 216;
const COLLAPSED_WIDTH = 78;
const NAVIGATION_LABELS = 7;

const click = {
  theme: (id) => `[data-theme-option="${id}"]`,
  skin: (id) => `[data-skin-option="${id}"]`,
  collapse: 'button.switch[aria-label="收起左侧菜单"]',
  sidebarToggle: 'aside.sidebar .sidebar-toggle',
  autostart: '[data-testid="autostart-switch"]',
  testNotification: '[data-testid="test-notification"]',
};

function shown({ theme, skin, collapsed }) {
  return {
    theme,
    skin,
    collapsed,
    sidebarWidth: collapsed ? COLLAPSED_WIDTH : EXPANDED_WIDTH,
    labelsShown: collapsed ? 0 : NAVIGATION_LABELS,
    toggleLabel: collapsed ? '展开侧栏' : '收起侧栏',
  };
}

// The sidebar's width eases in; the state counts once the layout has settled on it.
async function waitForAppearance(session, expected, what) {
  let last;
  try {
    await waitFor(
      async () => {
        last = await appearanceOf(session);
        return isDeepStrictEqual(last, expected);
      },
      { what, timeout: 5000 },
    );
  } catch {
    assert.deepEqual(last, expected, what);
  }
}

const readSettingsFile = (home) => readFileSync(settingsFileOf(home), 'utf8');

// The store's own form: two-space indentation, keys in the order they were first set.
async function waitForSettingsFile(home, expected, what) {
  const text = JSON.stringify(expected, null, 2);
  await waitFor(() => existsSync(settingsFileOf(home)) && readSettingsFile(home) === text, {
    what: `${what}: settings.json to hold ${text}`,
    timeout: 5000,
  }).catch(() => assert.equal(existsSync(settingsFileOf(home)) && readSettingsFile(home), text, what));
  assert.equal(statSync(settingsFileOf(home)).mode & 0o777, 0o600, 'settings.json is private');
}

function writeDataFile(home, name, content) {
  mkdirSync(dataFolderOf(home), { recursive: true, mode: 0o700 });
  writeFileSync(`${dataFolderOf(home)}/${name}`, content, { mode: 0o600 });
}

const appearanceCases = [
  {
    what: 'a first start',
    file: undefined,
    first: { theme: 'light', skin: 'violet', collapsed: false },
    choices: [
      { click: click.theme('dark'), toast: '明暗模式已保存' },
      { click: click.skin('ocean'), toast: '视觉皮肤已切换' },
      { click: click.collapse },
    ],
    stored: { theme: 'dark', skin: 'ocean', sidebarCollapsed: true },
    next: { theme: 'dark', skin: 'ocean', collapsed: true },
  },
  {
    // Earlier versions kept the skin under "accent"; it is read and never written or dropped.
    what: 'a settings file of an earlier version',
    file: '{"accent":"berry"}',
    first: { theme: 'light', skin: 'berry', collapsed: false },
    choices: [{ click: click.theme('dark'), toast: '明暗模式已保存' }],
    stored: { accent: 'berry', theme: 'dark' },
    next: { theme: 'dark', skin: 'berry', collapsed: false },
  },
];

for (const c of appearanceCases) {
  test(`appearance choices are stored and shown at the next start: ${c.what}`, async () => {
    const home = makeHome();
    if (c.file !== undefined) writeDataFile(home, 'settings.json', c.file);

    await withProgram({ home }, async (session) => {
      await waitForAppearance(session, shown(c.first), 'the first start');
      await openSettings(session, 'appearance');
      for (const choice of c.choices) {
        await session.click(choice.click);
        if (choice.toast) await waitForToast(session, choice.toast);
      }
      await waitForSettingsFile(home, c.stored, 'after the choices');
    });

    await withProgram({ home }, async (session) => {
      await waitForAppearance(session, shown(c.next), 'the next start');
      // The sidebar's own toggle stores the opposite state, on top of what the file holds.
      await session.click(click.sidebarToggle);
      await waitForAppearance(session, shown({ ...c.next, collapsed: !c.next.collapsed }), 'after the toggle');
      await waitForSettingsFile(home, { ...c.stored, sidebarCollapsed: !c.next.collapsed }, 'after the toggle');
    });
  });
}

const sqlite = (file, statement) => execFileSync('sqlite3', [file, statement], { encoding: 'utf8' }).trim();

test('a damaged settings file leaves a working page, reminders on time, and the file untouched', async () => {
  const home = makeHome();
  const damaged = '{not json';
  writeDataFile(home, 'settings.json', damaged);
  const before = statSync(settingsFileOf(home));
  const database = `${dataFolderOf(home)}/quillharbor.db`;

  await withProgram({ home }, async (session) => {
    // Nothing of the settings reaches the document; the shell is there all the same.
    assert.equal(await session.execute('return document.documentElement.getAttribute("data-theme");'), null);
    assert.equal(await session.execute('return document.documentElement.getAttribute("data-skin");'), null);
    assert.equal(await session.execute('return document.querySelectorAll("aside.sidebar a.sidebar-link").length;'), 7);
    // Told once at start, naming the file.
    await waitForText(session, '[data-notice="settings"] span', /^无法读取存储文件“.*settings\.json”：内容不是有效的 JSON/, 'the settings notice');

    for (const path of ['/tasks', '/focus', '/settings']) {
      await session.click(`aside.sidebar a.sidebar-link[href="#${path}"]`);
      await waitFor(
        async () =>
          (await session.execute(
            'return location.hash === arguments[0] && document.querySelector("#main-content .page") !== null' +
              ' && document.querySelector("aside.sidebar .router-link-active").getAttribute("href") === arguments[0];',
            [`#${path}`],
          )),
        { what: `the sidebar link to ${path}` },
      );
    }

    // A choice shows at once but cannot be stored over the damaged file.
    await openSettings(session, 'appearance');
    await session.click(click.theme('dark'));
    await waitForToast(session, '无法保存明暗模式');
    assert.equal(await session.execute('return document.documentElement.getAttribute("data-theme");'), 'dark');
    await session.click(click.collapse);
    await waitFor(async () => (await appearanceOf(session)).collapsed, { what: 'the sidebar to collapse' });
    await waitForToast(session, '无法保存侧栏设置');
    assert.equal(readSettingsFile(home), damaged);
  });

  // A reminder that came due while the program was not running.
  const due = Date.now() - 60_000;
  sqlite(
    database,
    `INSERT INTO items (id, item_type, title, due_at, timezone, created_at, updated_at)
       VALUES ('due-item', 'task', '交季度报告', ${due}, 'Asia/Shanghai', ${due}, ${due});
     INSERT INTO reminders (id, item_id, remind_at, status, created_at, updated_at)
       VALUES ('due-reminder', 'due-item', ${due}, 'pending', ${due}, ${due});`,
  );

  // The start goes on past the failed settings load: the poller delivers at once.
  const bus = await startBus();
  const server = await startNotificationServer(bus);
  try {
    await withProgram({ home, bus }, async (session) => {
      await waitForText(session, '.reminder-card .reminder-title', '交季度报告', 'the reminder prompt');
      await waitFor(() => sqlite(database, "SELECT status FROM reminders WHERE id = 'due-reminder';") === 'fired', {
        what: 'the reminder to be marked fired',
      });
      await waitFor(() => server.notifications.length > 0, { what: 'the notification' });
      assert.deepEqual(
        server.notifications.map(({ summary, body }) => ({ summary, body })),
        [{ summary: '栖羽台提醒', body: '交季度报告' }],
      );
      await session.click('.reminder-card .reminder-close');
      await waitFor(async () => (await session.execute('return document.querySelector(".reminder-card") === null;')), {
        what: 'the prompt to close',
      });
      assert.equal(await session.execute('return document.documentElement.getAttribute("data-theme");'), null);
    });
  } finally {
    await server.stop();
    bus.stop();
  }

  // Nor written at exit.
  const after = statSync(settingsFileOf(home));
  assert.equal(readSettingsFile(home), damaged);
  assert.equal(after.mtimeMs, before.mtimeMs);
  assert.equal(after.ino, before.ino);
});

const switchState = (session) =>
  session.execute('return document.querySelector(arguments[0]).getAttribute("aria-checked");', [click.autostart]);

test('the start-at-log-on switch writes the autostart entry and removes it again', async () => {
  const home = makeHome();
  const entry = autostartEntryOf(home);

  await withProgram({ home }, async (session) => {
    await openSettings(session, 'reminders');
    assert.equal(await switchState(session), 'false');
    await session.click(click.autostart);
    await waitForToast(session, '已开启开机启动');
    assert.equal(await switchState(session), 'true');

    const text = readFileSync(entry, 'utf8');
    const exec = text.split('\n').filter((line) => line.startsWith('Exec='));
    assert.deepEqual(exec, [`Exec=${realpathSync(binary)} --minimized`]);
    assert.equal(statSync(entry).mode & 0o777, 0o600);
    // Throws with the validator's complaints when it finds any.
    assert.equal(execFileSync('desktop-file-validate', [entry], { encoding: 'utf8' }).trim(), '');
  });

  // The switch shows the system's registration, read afresh at the next start.
  await withProgram({ home }, async (session) => {
    await openSettings(session, 'reminders');
    // The page asks the autostart service when the section opens; the answer comes a moment later.
    await waitFor(async () => (await switchState(session)) === 'true', { what: 'the switch to show the entry' });
    await session.click(click.autostart);
    await waitForToast(session, '已关闭开机启动');
    assert.equal(existsSync(entry), false);
    assert.equal(await switchState(session), 'false');
  });
});

const notificationCases = [
  {
    what: 'a notification server on the bus',
    server: true,
    toast: '测试通知已发送',
    notifications: [{ app_name: '栖羽台', summary: '栖羽台通知测试', body: '提醒功能工作正常。' }],
  },
  { what: 'no notification server', server: false, toast: '通知权限未开启，请在系统设置中允许。', notifications: [] },
];

for (const c of notificationCases) {
  test(`the test notification with ${c.what}`, async () => {
    const bus = await startBus();
    const server = c.server ? await startNotificationServer(bus) : null;
    try {
      await withProgram({ bus }, async (session) => {
        await openSettings(session, 'reminders');
        assert.equal(
          await textOf(session, '.settings-row:has([data-testid="test-notification"]) .settings-row-text span'),
          '发送一条测试通知并申请系统通知权限。',
        );
        await session.click(click.testNotification);
        await waitForToast(session, c.toast);
        assert.equal(await textOf(session, click.testNotification), '测试通知');
      });
      const received = (server?.notifications ?? []).map(({ app_name, summary, body }) => ({ app_name, summary, body }));
      assert.deepEqual(received, c.notifications);
    } finally {
      await server?.stop();
      bus.stop();
    }
  });
}

// A large sparse file: the size reads in megabytes, and no file of the program's own can
// move it far.
const PADDING_BYTES = 3 * 1024 * 1024 * 1024;
const MIB = 1024 * 1024;

test('the data folder and its size, on the data card and in the about section', async (t) => {
  const home = makeHome();
  const folder = dataFolderOf(home);
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const padding = `${folder}/padding.bin`;
  const file = openSync(padding, 'w', 0o600);
  ftruncateSync(file, PADDING_BYTES);
  closeSync(file);
  t.after(() => rmSync(padding, { force: true }));

  await withProgram({ home }, async (session) => {
    const routes = [
      {
        hash: '#/about',
        url: '#/settings?section=about',
        section: 'about',
        texts: {
          '.settings-section-header h2': '关于栖羽台',
          '.settings-section-header p': '当前版本 v0.1.3 · 一款本地优先的个人桌面工作台。',
          '[data-testid="about-version"]': 'v0.1.3',
          '[data-testid="about-data-path"]': folder,
        },
      },
      {
        hash: '#/settings?section=data',
        section: 'data',
        texts: {
          '#data-location-title': '默认数据位置',
          '[data-testid="data-path"]': folder,
          '.data-card-usage': /^当前占用约 \d+\.\d MB。默认数据目录仍会保留少量界面设置和位置指针。$/,
        },
        // The page measures the folder once, when it first asks for the status (the
        // database opener does, at start); files made since are not in it.
        async check() {
          const shownMib = Number((await textOf(session, '.data-card-usage')).match(/约 ([\d.]+) MB/)[1]);
          const oneDecimal = (bytes) => Math.round((bytes / MIB) * 10) / 10;
          const now = folderBytes(folder);
          assert.ok(shownMib >= oneDecimal(PADDING_BYTES) && shownMib <= oneDecimal(now), `${shownMib} MB for ${now} bytes`);
        },
      },
      {
        hash: '#/settings?section=elsewhere',
        section: 'appearance',
        texts: { '.settings-section-header h2': '外观与布局' },
      },
    ];
    for (const route of routes) {
      // Each time from another page, so the settings page is met fresh.
      await go(session, '#/tasks');
      await session.execute('location.hash = arguments[0];', [route.hash]);
      await waitFor(
        async () =>
          (await session.execute('return document.querySelector(".settings-content")?.dataset.activeSection;')) ===
          route.section,
        { what: `${route.hash} to show the section ${route.section}` },
      );
      assert.equal(await session.url(), `quillharbor://localhost/index.html${route.url ?? route.hash}`);
      for (const [css, expected] of Object.entries(route.texts)) {
        await waitForText(session, css, expected, `${route.hash} ${css}`);
      }
      await route.check?.();
    }
  });
});
