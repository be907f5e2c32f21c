// Screenshots of the built page (ui-dist) in browser preview mode, for looking
// at the shell and the settings page by eye: `npm run build`, then
// `node e2e/screenshots.mjs`. Pictures go to e2e/out/screenshots/.
//
// It also checks how the stylesheet resolves theme and skin, which the unit
// tests cannot see: jsdom has no cascade.
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, serveDirectory } from './support/browser.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const distDir = join(root, 'ui-dist');
const outDir = join(root, 'e2e', 'out', 'screenshots');
const PREVIEW_SETTINGS_KEY = 'quillharbor.preview.settings.v1';

const shots = [];
for (const theme of ['light', 'dark']) {
  for (const width of [1240, 960]) {
    shots.push({ name: `shell-${theme}-${width}`, hash: '#/', theme, width });
    for (const section of ['appearance', 'reminders', 'data', 'about']) {
      shots.push({ name: `settings-${section}-${theme}-${width}`, hash: `#/settings?section=${section}`, theme, width });
    }
  }
}
shots.push({ name: 'shell-collapsed-light-1240', hash: '#/tasks', theme: 'light', width: 1240, collapsed: true });
for (const skin of ['ocean', 'berry', 'apricot']) {
  shots.push({ name: `settings-appearance-${skin}-light-1240`, hash: '#/settings', theme: 'light', skin, width: 1240 });
  shots.push({ name: `settings-appearance-${skin}-dark-1240`, hash: '#/settings', theme: 'dark', skin, width: 1240 });
}

// The work-item pages over a small workspace kept where the preview keeps its
// records. Times are relative to now, so "today" always has its items.
const PREVIEW_ITEMS_KEY = 'quillharbor.preview.items.v1';
const PREVIEW_SESSIONS_KEY = 'quillharbor.preview.pomodoro.v1';
const TIMER_STATE_KEY = 'quillharbor.timer.v2';

function itemWorkspace() {
  const today = new Date();
  const on = (dayOffset, hour, minute = 0) =>
    new Date(today.getFullYear(), today.getMonth(), today.getDate() + dayOffset, hour, minute).getTime();
  const item = (id, title, startAt, fields = {}) => ({
    id, itemType: 'task', title, notes: null, startAt, endAt: null, dueAt: startAt, allDay: false,
    timezone: 'UTC', priority: 'medium', status: 'pending', completedAt: null, reminderAt: null,
    recurrenceRule: 'none', createdAt: 0, updatedAt: 0, ...fields,
  });
  const items = [
    item('standup', '晨会同步进度', on(0, 9, 30), { status: 'completed', completedAt: on(0, 9, 50), recurrenceRule: 'weekdays' }),
    item('requirements', '整理需求文档', on(0, 14), {
      priority: 'high',
      notes: '先列提纲，再补接口细节',
      // Still ahead whenever the pictures are taken: a reminder that fell due would put its
      // prompt over the page.
      reminderAt: Math.max(on(0, 13, 50), Date.now() + 3 * 3600 * 1000),
    }),
    item('review', '设计评审', on(0, 16, 30), { itemType: 'event', dueAt: null }),
    item('mail', '回复合作方邮件', on(0, 20), { priority: 'low' }),
    item('weekly', '写周报', on(1, 10), { recurrenceRule: 'weekly', reminderAt: on(1, 9, 50) }),
    item('dentist', '牙医复诊', on(3, 15), { itemType: 'event', dueAt: null, priority: 'high' }),
    item('plan', '季度规划初稿', on(6, 9)),
    item('old', '整理发票', on(-2, 11), { status: 'completed', completedAt: on(-2, 12) }),
    item('idea', '读完《设计心理学》', null, { dueAt: null, priority: 'low' }),
    ...[8, 10, 13, 15, 17].map((hour) => item(`busy-${hour}`, `排期会议 ${hour} 点`, on(2, hour), { itemType: 'event', dueAt: null })),
  ];
  const session = (id, endedAt, minutes, focusTitle = null) => ({
    id, itemId: null, focusTitle, plannedSeconds: minutes * 60, actualSeconds: minutes * 60,
    startedAt: endedAt - minutes * 60_000, endedAt,
  });
  const sessions = [
    session('f1', on(0, 10, 40), 25, '整理首页交互方案'),
    session('f2', on(0, 11, 30), 25),
    session('f3', on(-1, 16), 50, '写接口文档'),
  ];
  const timer = {
    mode: 'focus', totalSeconds: 1500, remaining: 1122, running: false, endAt: null,
    startedAt: Date.now() - 378_000, itemId: 'requirements', focusTitle: '',
  };
  return {
    [PREVIEW_ITEMS_KEY]: JSON.stringify(items),
    [PREVIEW_SESSIONS_KEY]: JSON.stringify(sessions),
    [TIMER_STATE_KEY]: JSON.stringify(timer),
  };
}

const itemPages = [
  ['dashboard', '#/'],
  ['tasks', '#/tasks'],
  ['calendar', '#/calendar'],
  ['editor', '#/tasks?create=1'],
  ['focus', '#/focus'],
];
for (const theme of ['light', 'dark']) {
  for (const width of [1240, 960]) {
    for (const [name, hash] of itemPages) {
      shots.push({ name: `items-${name}-${theme}-${width}`, hash, theme, width, height: 900, storage: itemWorkspace() });
    }
  }
}
shots.push({
  name: 'items-editor-edit-light-1240', hash: '#/tasks', theme: 'light', width: 1240, height: 900,
  storage: itemWorkspace(), action: (page) => page.click('[aria-label="编辑整理需求文档"]'),
});
shots.push({
  name: 'items-empty-light-1240', hash: '#/tasks', theme: 'light', width: 1240,
  storage: { [PREVIEW_ITEMS_KEY]: '[]', [PREVIEW_SESSIONS_KEY]: '[]' },
});
shots.push({
  name: 'items-focus-empty-dark-1240', hash: '#/focus', theme: 'dark', width: 1240, height: 900,
  storage: { [PREVIEW_ITEMS_KEY]: '[]', [PREVIEW_SESSIONS_KEY]: '[]', [TIMER_STATE_KEY]: '{}' },
});
for (const theme of ['light', 'dark']) {
  for (const width of [1240, 960]) {
    shots.push({
      name: `settings-sample-on-${theme}-${width}`, hash: '#/settings?section=data', theme, width,
      storage: { 'quillharbor.sample-data.v1': JSON.stringify({ itemIds: [], sessionIds: [], categoryIds: [], targetIds: [] }) },
    });
    // Tall enough for the feedback card at the end of the about section.
    shots.push({ name: `settings-feedback-${theme}-${width}`, hash: '#/settings?section=about', theme, width, height: 1150 });
  }
  for (const width of [1240, 720]) {
    shots.push({
      name: `first-run-guide-${theme}-${width}`, hash: '#/', theme, width, height: 860,
      storage: { 'quillharbor.onboarding.completed.v1': 'false', [PREVIEW_ITEMS_KEY]: '[]' },
      action: (page) => page.waitForSelector('[aria-labelledby="first-run-title"]'),
    });
  }
}

// The reports page over five weeks of completions and focus sessions.
function reportWorkspace() {
  const today = new Date();
  const on = (dayOffset, hour) => new Date(today.getFullYear(), today.getMonth(), today.getDate() + dayOffset, hour).getTime();
  const items = [];
  const sessions = [];
  for (let day = -34; day <= 0; day += 1) {
    const count = (day * 7 + 40) % 4;
    for (let n = 0; n < count; n += 1) {
      const at = Math.min(on(day, 9 + n * 2), Date.now() - 1);
      items.push({
        id: `r${day}-${n}`, itemType: 'task', title: `事项 ${day}-${n}`, notes: null, startAt: at, endAt: null, dueAt: at,
        allDay: false, timezone: 'UTC', priority: n === 0 ? 'high' : 'medium', status: 'completed', completedAt: at,
        reminderAt: null, recurrenceRule: 'none', createdAt: at, updatedAt: at,
      });
    }
    if ((day + 40) % 3 !== 0) {
      const endedAt = Math.min(on(day, 16), Date.now() - 1);
      const seconds = 1500 * (1 + ((day + 40) % 3));
      sessions.push({ id: `s${day}`, itemId: null, focusTitle: null, plannedSeconds: seconds, actualSeconds: seconds, startedAt: endedAt - seconds * 1000, endedAt });
    }
  }
  items.push({
    id: 'late', itemType: 'task', title: '逾期事项', notes: null, startAt: on(-1, 9), endAt: null, dueAt: on(-1, 9),
    allDay: false, timezone: 'UTC', priority: 'medium', status: 'pending', completedAt: null,
    reminderAt: null, recurrenceRule: 'none', createdAt: on(-3, 9), updatedAt: on(-3, 9),
  });
  return { [PREVIEW_ITEMS_KEY]: JSON.stringify(items), [PREVIEW_SESSIONS_KEY]: JSON.stringify(sessions) };
}
for (const theme of ['light', 'dark']) {
  for (const width of [1240, 960]) {
    const base = { hash: '#/reports', theme, width, height: 1500 };
    shots.push({ ...base, name: `reports-weekly-${theme}-${width}`, storage: reportWorkspace() });
    shots.push({
      ...base, name: `reports-monthly-${theme}-${width}`, storage: reportWorkspace(),
      action: (page) => page.click('[data-mode="monthly"]'),
    });
    shots.push({ ...base, name: `reports-empty-${theme}-${width}`, storage: { [PREVIEW_ITEMS_KEY]: '[]', [PREVIEW_SESSIONS_KEY]: '[]' } });
  }
}

// The launcher over a small workspace: two levels of categories, two browsers, a favourite,
// a site with accounts and one whose icon cannot load.
function launcherWorkspace() {
  const category = (id, name, parentId = null, at = 1) => ({ id, name, parentId, sortOrder: at, createdAt: at, updatedAt: at });
  const target = (id, targetType, name, address, fields = {}) => ({
    id, targetType, name, target: address, favorite: false, credentialRef: null, browserProfileId: null,
    categoryId: null, faviconUrl: null, createdAt: 1, updatedAt: 1, ...fields,
  });
  const categories = [
    category('work', '工作', null, 1), category('proj', '项目 A', 'work', 2), category('ops', '运维', 'work', 3),
    category('home', '个人', null, 4),
  ];
  const browsers = [
    { id: 'main', name: '日常浏览器', executablePath: '/usr/bin/firefox', isDefault: true, detected: false, updatedAt: 1 },
    { id: 'work', name: '工作用 Chromium', executablePath: '/usr/share/applications/chromium.desktop', isDefault: false, detected: false, updatedAt: 1 },
  ];
  const targets = [
    target('mail', 'site', '企业邮箱', 'https://mail.example.com/inbox', { categoryId: 'work', favorite: true, updatedAt: 9 }),
    target('git', 'site', '代码仓库', 'https://git.example.com/team/project', { categoryId: 'proj', browserProfileId: 'work', updatedAt: 8 }),
    target('term', 'app', '终端', '/usr/bin/gnome-terminal', { categoryId: 'ops', updatedAt: 7 }),
    target('editor', 'app', '文本编辑器', '/usr/share/applications/org.gnome.TextEditor.desktop', { updatedAt: 6 }),
    target('shop', 'site', '一个名字很长很长的网上商城入口', 'https://shop.example.org/', { categoryId: 'home', updatedAt: 5 }),
  ];
  const accounts = [
    { id: 'a1', targetId: 'mail', label: '工作邮箱', credentialRef: 'credential:a1', isDefault: true, createdAt: 1, updatedAt: 1 },
    { id: 'a2', targetId: 'mail', label: '备用', credentialRef: 'credential:a2', isDefault: false, createdAt: 2, updatedAt: 2 },
  ];
  return {
    'quillharbor.preview.launcher.v1': JSON.stringify(targets),
    'quillharbor.preview.launcher-categories.v1': JSON.stringify(categories),
    'quillharbor.preview.browsers.v1': JSON.stringify(browsers),
    'quillharbor.preview.credential-profiles.v1': JSON.stringify(accounts),
  };
}

const launcherShots = [
  ['page', null],
  ['new-site', async (page) => {
    await page.click('[data-action="add-target"]');
    await page.click('[data-type="site"]');
  }],
  ['new-app', (page) => page.click('[data-action="add-target"]')],
  ['categories', async (page) => {
    await page.click('[data-action="manage-categories"]');
    await page.click('[data-category-id="proj"] [aria-label="重命名子分组"]');
  }],
  ['browsers', (page) => page.click('[data-action="manage-browsers"]')],
];
for (const theme of ['light', 'dark']) {
  for (const width of [1240, 960]) {
    for (const [name, action] of launcherShots) {
      shots.push({ name: `launcher-${name}-${theme}-${width}`, hash: '#/launcher', theme, width, height: 900, storage: launcherWorkspace(), action });
    }
  }
}
// The context keeps its local storage from one picture to the next, so "empty" is written out.
const emptyLauncher = Object.fromEntries(Object.keys(launcherWorkspace()).map((key) => [key, '[]']));
shots.push({ name: 'launcher-empty-light-1240', hash: '#/launcher', theme: 'light', width: 1240, storage: emptyLauncher });
shots.push({
  name: 'launcher-categories-empty-dark-1240', hash: '#/launcher', theme: 'dark', width: 1240, storage: emptyLauncher,
  action: (page) => page.click('[data-action="manage-categories"]'),
});

// Tokens a skin sets and its dark subset does not: under "dark" they keep the
// skin's value, under "system" with a dark preference the dark palette's.
const precedence = [
  { theme: 'dark', skin: 'ocean', scheme: 'light', token: '--sidebar-surface', expect: '#1a3c45' },
  { theme: 'system', skin: 'ocean', scheme: 'dark', token: '--sidebar-surface', expect: '#191c25' },
  { theme: 'dark', skin: 'ocean', scheme: 'light', token: '--bg', expect: '#0d181c' },
  { theme: 'system', skin: 'ocean', scheme: 'dark', token: '--bg', expect: '#0d181c' },
  { theme: 'system', skin: 'ocean', scheme: 'light', token: '--bg', expect: '#edf6f7' },
  { theme: 'system', skin: 'berry', scheme: 'dark', token: '--amber', expect: '#f0a65a' },
  { theme: 'dark', skin: 'berry', scheme: 'dark', token: '--amber', expect: '#b0631f' },
  { theme: 'dark', skin: 'apricot', scheme: 'light', token: '--radius-m', expect: '20px' },
  { theme: 'system', skin: 'apricot', scheme: 'dark', token: '--radius-m', expect: '20px' },
  { theme: 'dark', skin: 'violet', scheme: 'light', token: '--ink', expect: '#f3f5f8' },
  { theme: 'light', skin: 'violet', scheme: 'dark', token: '--ink', expect: '#171a21' },
];

async function main() {
  const server = await serveDirectory(distDir);
  const origin = server.origin;
  mkdirSync(outDir, { recursive: true });
  const browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1240, height: 800 } });
  let failed = 0;
  try {
    // `node e2e/screenshots.mjs reports` takes only the pictures whose names start so.
    const only = process.argv[2];
    for (const shot of shots.filter((each) => only === undefined || each.name.startsWith(only))) {
      const settings = {
        theme: shot.theme,
        skin: shot.skin ?? 'violet',
        autoStart: false,
        sidebarCollapsed: shot.collapsed ?? false,
      };
      const page = await context.newPage();
      await page.setViewportSize({ width: shot.width, height: shot.height ?? 800 });
      await page.emulateMedia({ reducedMotion: 'reduce', colorScheme: 'light' });
      await page.addInitScript(
        ([key, value, storage]) => {
          localStorage.setItem(key, value);
          // The guide covers every page at a first start; its own shots ask for it.
          localStorage.setItem('quillharbor.onboarding.completed.v1', 'true');
          for (const [name, text] of Object.entries(storage)) localStorage.setItem(name, text);
        },
        [PREVIEW_SETTINGS_KEY, JSON.stringify(settings), shot.storage ?? {}],
      );
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      await page.goto(`${origin}/index.html${shot.hash}`);
      await page.waitForFunction(() => document.documentElement.dataset.appMounted === 'true');
      await page.waitForFunction((theme) => document.documentElement.dataset.theme === theme, shot.theme);
      await page.evaluate(() => document.fonts.ready);
      if (shot.action) await shot.action(page);
      // Let the first frames with the applied palette settle before the picture.
      await page.waitForTimeout(700);
      await page.screenshot({ path: join(outDir, `${shot.name}.png`) });
      if (errors.length > 0) {
        failed++;
        console.error(`${shot.name}: page errors: ${errors.join('; ')}`);
      }
      await page.close();
    }

    const page = await context.newPage();
    await page.goto(`${origin}/index.html#/`);
    await page.waitForFunction(() => document.documentElement.dataset.appMounted === 'true');
    for (const check of precedence) {
      await page.emulateMedia({ colorScheme: check.scheme });
      const value = await page.evaluate(({ theme, skin, token }) => {
        const rootElement = document.documentElement;
        rootElement.dataset.theme = theme;
        rootElement.dataset.skin = skin;
        return getComputedStyle(rootElement).getPropertyValue(token).trim();
      }, check);
      const label = `${check.theme}/${check.skin} (${check.scheme} preference) ${check.token}`;
      if (value !== check.expect) {
        failed++;
        console.error(`${label}: ${value}, expected ${check.expect}`);
      } else {
        console.log(`ok ${label} = ${value}`);
      }
    }
    await page.close();
  } finally {
    await browser.close();
    await server.close();
  }
  console.log(`${shots.length} screenshots in ${outDir}`);
  if (failed > 0) {
    process.exitCode = 1;
  }
}

await main();
