// Screenshots of the long lists in the real program under Xvfb, light and dark, at 1,240 and
// 960 px: the dashboard and the task list over 3,000 items, the launcher over 300 entries, each
// at its top and scrolled into the middle (where the cards are the window's, not the first).
// Run by hand on a display:
//   QH_BINARY=build/quillharbor xvfb-run -s "-screen 0 1600x1000x24" dbus-run-session -- node e2e/lists-shots.mjs
// Pictures go to e2e/out/lists-shots/ (the whole screen, as `import -window root` sees it).
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { sleep, waitFor, withProgram } from './support/webdriver.mjs';
import { go } from './support/page.mjs';

const outDir = join(resolve(dirname(fileURLToPath(import.meta.url))), 'out', 'lists-shots');
mkdirSync(outDir, { recursive: true });

// Items spread over 30 days either side of now, a few every hour of today; entries in ten
// categories, every seventh with two accounts.
const SEED = `
  const [db, done] = arguments;
  const run = (query, values = []) => window.__QUILLHARBOR__.invoke('plugin:sql|execute', { db, query, values });
  const now = Date.now();
  const hour = 3600000;
  const titles = ['写周报', '团队例会', 'Review the release notes', '买菜', '牙医复诊', '整理读书笔记', 'Quarterly planning'];
  const notes = [null, '记得带上上周的数据和图表。', null, 'Bring the printed agenda.'];
  (async () => {
    await run('BEGIN IMMEDIATE');
    for (let first = 0; first < 3000; first += 100) {
      const values = [];
      const groups = [];
      for (let i = first; i < first + 100; i++) {
        const start = i < 40 ? new Date().setHours(7 + Math.floor(i / 3), (i % 3) * 20, 0, 0) : now + ((i * 7919) % 1440 - 720) * hour;
        const event = i % 3 === 0;
        const row = ['i' + i, event ? 'event' : 'task', titles[i % titles.length] + ' ' + (i + 1), notes[i % notes.length], start,
          event ? start + hour : null, event ? null : start, 0, 'Asia/Shanghai', ['low', 'medium', 'high'][i % 3],
          start < now && i % 2 === 0 ? 'completed' : 'pending', i % 11 === 0 ? 'weekly' : null, null, now - i, now - i];
        groups.push('(' + row.map((_, k) => '$' + (values.length + k + 1)).join(', ') + ')');
        values.push(...row);
      }
      await run('INSERT INTO items (id, item_type, title, notes, start_at, end_at, due_at, all_day, timezone, priority, status, recurrence_rule, completed_at, created_at, updated_at) VALUES ' + groups.join(', '), values);
    }
    for (let i = 0; i < 10; i++) {
      await run('INSERT INTO launcher_categories (id, name, parent_id, sort_order, created_at, updated_at) VALUES ($1, $2, NULL, $3, $3, $3)', ['c' + i, '分组 ' + (i + 1), i]);
    }
    for (let i = 0; i < 300; i++) {
      const app = i % 3 === 0;
      await run('INSERT INTO launch_targets (id, target_type, name, target, browser_profile_id, credential_ref, icon_cache_path, favorite, sort_order, created_at, updated_at, category_id, favicon_url) VALUES ($1, $2, $3, $4, NULL, NULL, NULL, $5, 0, $6, $6, $7, NULL)',
        ['t' + i, app ? 'app' : 'site', (app ? '程序 ' : '网站 ') + (i + 1), app ? '/usr/bin/true' : 'https://site' + i + '.example/', i % 13 === 0 ? 1 : 0, now - i * 1000, i % 11 === 10 ? null : 'c' + (i % 10)]);
      if (i % 7 === 1) {
        await run("INSERT INTO credential_profiles VALUES ($1, $2, '工作账号', $3, 1, 1, 1), ($4, $2, '备用', $5, 0, 2, 2)", ['a' + i, 't' + i, 'credential:a' + i, 'b' + i, 'credential:b' + i]);
      }
    }
    await run('COMMIT');
    done(true);
  })().catch((error) => done(String(error)));`;

const pages = [
  ['dashboard', '#/', '.dashboard-view .item-card'],
  ['tasks', '#/tasks', '.tasks-view .item-card'],
  ['launcher', '#/launcher', '.launch-card'],
];

await withProgram({}, async (session) => {
  await session.setTimeouts({ script: 120000 });
  const status = await session.invoke('get_data_directory', {});
  const db = status.value.databaseUrl;
  await session.invoke('plugin:sql|load', { db });
  const seeded = await session.executeAsync(SEED, [db]);
  if (seeded !== true) throw new Error(`seeding failed: ${seeded}`);
  await session.execute('location.reload();');
  await sleep(3000);
  for (const width of [1240, 960]) {
    await session.request('POST', '/window/rect', { x: 0, y: 0, width, height: 860 });
    await waitFor(async () => (await session.execute('return window.innerWidth;')) === width, { what: `width ${width}` });
    for (const theme of ['light', 'dark']) {
      for (const [name, hash, cards] of pages) {
        await go(session, '#/settings');
        await go(session, hash);
        await session.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
        await waitFor(() => session.execute('return document.querySelectorAll(arguments[0]).length > 0;', [cards]), { what: `the ${name} cards` });
        await sleep(600);
        execFileSync('import', ['-window', 'root', join(outDir, `${name}-${theme}-${width}.png`)]);
        if (name === 'dashboard') continue;
        await session.execute('const main = document.getElementById("main-content"); main.scrollTop = main.scrollHeight / 2;');
        await sleep(600);
        execFileSync('import', ['-window', 'root', join(outDir, `${name}-middle-${theme}-${width}.png`)]);
      }
    }
  }
});
console.log(`screenshots in ${outDir}`);
