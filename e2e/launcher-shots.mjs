// Screenshots of the launcher in the real program under Xvfb, light and dark, at 1,240 and
// 960 px: the page and each dialog over a small workspace. Run by hand on a display:
//   QH_BINARY=build/quillharbor xvfb-run -s "-screen 0 1600x1000x24" dbus-run-session -- node e2e/launcher-shots.mjs
// Pictures go to e2e/out/launcher-shots/ (the whole screen, as `import -window root` sees it).
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { sleep, waitFor, withProgram } from './support/webdriver.mjs';
import { go } from './support/page.mjs';

const outDir = join(resolve(dirname(fileURLToPath(import.meta.url))), 'out', 'launcher-shots');
mkdirSync(outDir, { recursive: true });

const SEED = `
  const [db, done] = arguments;
  const run = (query, values = []) => window.__QUILLHARBOR__.invoke('plugin:sql|execute', { db, query, values });
  const now = Date.now();
  (async () => {
    for (const [id, name, parent, at] of [['work', '工作', null, 1], ['proj', '项目 A', 'work', 2], ['ops', '运维', 'work', 3], ['home', '个人', null, 4]]) {
      await run('INSERT INTO launcher_categories (id, name, parent_id, sort_order, created_at, updated_at) VALUES ($1, $2, $3, $4, $4, $4)', [id, name, parent, at]);
    }
    await run("INSERT INTO browser_profiles VALUES ('main', '日常浏览器', '/usr/bin/firefox', 1, 0, 1), ('wb', '工作用 Chromium', '/usr/share/applications/chromium.desktop', 0, 0, 1)");
    const targets = [
      ['mail', 'site', '企业邮箱', 'https://mail.example.com/inbox', null, 1, 'work'],
      ['git', 'site', '代码仓库', 'https://git.example.com/team/project', 'wb', 0, 'proj'],
      ['term', 'app', '终端', '/usr/bin/xterm', null, 0, 'ops'],
      ['editor', 'app', '文本编辑器', '/usr/share/applications/org.gnome.TextEditor.desktop', null, 0, null],
      ['shop', 'site', '一个名字很长很长的网上商城入口', 'https://shop.example.org/', null, 0, 'home'],
    ];
    let at = now;
    for (const [id, type, name, target, browser, favorite, category] of targets) {
      at -= 1000;
      await run('INSERT INTO launch_targets (id, target_type, name, target, browser_profile_id, credential_ref, icon_cache_path, favorite, sort_order, created_at, updated_at, category_id, favicon_url) VALUES ($1, $2, $3, $4, $5, NULL, NULL, $6, 0, $7, $7, $8, NULL)', [id, type, name, target, browser, favorite, at, category]);
    }
    await run("INSERT INTO credential_profiles VALUES ('a1', 'mail', '工作邮箱', 'credential:a1', 1, 1, 1), ('a2', 'mail', '备用', 'credential:a2', 0, 2, 2)");
    done(true);
  })().catch((error) => done(String(error)));`;

const dialogs = [
  ['page', null],
  ['new-site', ['[data-action="add-target"]', '[data-type="site"]']],
  ['categories', ['[data-action="manage-categories"]']],
  ['browsers', ['[data-action="manage-browsers"]']],
];

await withProgram({}, async (session) => {
  const status = await session.invoke('get_data_directory', {});
  const db = status.value.databaseUrl;
  await session.invoke('plugin:sql|load', { db });
  const seeded = await session.executeAsync(SEED, [db]);
  if (seeded !== true) throw new Error(`seeding failed: ${seeded}`);
  for (const width of [1240, 960]) {
    await session.request('POST', '/window/rect', { x: 0, y: 0, width, height: 860 });
    await waitFor(async () => (await session.execute('return window.innerWidth;')) === width, { what: `width ${width}` });
    for (const theme of ['light', 'dark']) {
      for (const [name, clicks] of dialogs) {
        await go(session, '#/settings');
        await go(session, '#/launcher');
        await session.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
        await waitFor(() => session.execute('return document.querySelectorAll(".launch-card").length === 5;'), { what: 'the cards' });
        for (const css of clicks ?? []) await session.click(css);
        await sleep(600);
        execFileSync('import', ['-window', 'root', join(outDir, `launcher-${name}-${theme}-${width}.png`)]);
      }
    }
  }
});
console.log(`screenshots in ${outDir}`);
