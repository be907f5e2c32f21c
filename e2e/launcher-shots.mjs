// Screenshots of the launcher in the real program under Xvfb, light and dark, at 1,240 and
// 960 px in a 680 px high window: the page, the end of its rail and each dialog. Each prints the
// narrowest and widest card and the browser manager's scroll width. Run by hand on a display:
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

// Fourteen categories, some with long names, enough cards to scroll the page, an account label
// and a browser path too long for their boxes.
const SEED = `
  const [db, done] = arguments;
  const run = (query, values = []) => window.__QUILLHARBOR__.invoke('plugin:sql|execute', { db, query, values });
  const now = Date.now();
  (async () => {
    const categories = [
      ['work', '工作', null], ['proj', '项目 A', 'work'], ['ops', '运维值班与发布流程的全部常用入口', 'work'],
      ['home', '个人', null], ['long', '一个名字很长很长很长很长的一级分组', null], ['study', '学习', null],
      ['read', '阅读', 'study'], ['course', '课程', 'study'], ['money', '理财', null], ['travel', '出行', null],
      ['tools', '工具', null], ['design', '设计', 'tools'], ['media', '影音', null], ['games', '游戏', null],
    ];
    let order = 0;
    for (const [id, name, parent] of categories) {
      order += 1;
      await run('INSERT INTO launcher_categories (id, name, parent_id, sort_order, created_at, updated_at) VALUES ($1, $2, $3, $4, $4, $4)', [id, name, parent, order]);
    }
    const longPath = '/home/someone/.local/share/flatpak/app/org.chromium.Chromium/x86_64/stable/active/files/bin/chromium-browser-wrapper';
    await run("INSERT INTO browser_profiles VALUES ('main', '日常浏览器', '/usr/bin/firefox', 1, 0, 1), ('wb', '工作用 Chromium（按项目分开的独立配置文件）', $1, 0, 0, 1)", [longPath]);
    const targets = [
      ['mail', 'site', '企业邮箱', 'https://mail.example.com/inbox', null, 1, 'work'],
      ['git', 'site', '代码仓库', 'https://git.example.com/team/project', 'wb', 0, 'proj'],
      ['term', 'app', '终端', '/usr/bin/xterm', null, 0, 'ops'],
      ['editor', 'app', '文本编辑器', '/usr/share/applications/org.gnome.TextEditor.desktop', null, 0, null],
      ['shop', 'site', '一个名字很长很长的网上商城入口', 'https://shop.example.org/', null, 0, 'home'],
      ['wiki', 'site', '团队知识库', 'https://wiki.example.com/', null, 0, 'work'],
      ['bank', 'site', '网上银行', 'https://bank.example.com/', null, 0, 'money'],
      ['map', 'site', '地图', 'https://map.example.com/', null, 0, 'travel'],
      ['calc', 'app', '计算器', '/usr/bin/gnome-calculator', null, 0, 'tools'],
      ['music', 'site', '音乐', 'https://music.example.com/', null, 0, 'media'],
    ];
    let at = now;
    for (const [id, type, name, target, browser, favorite, category] of targets) {
      at -= 1000;
      await run('INSERT INTO launch_targets (id, target_type, name, target, browser_profile_id, credential_ref, icon_cache_path, favorite, sort_order, created_at, updated_at, category_id, favicon_url) VALUES ($1, $2, $3, $4, $5, NULL, NULL, $6, 0, $7, $7, $8, NULL)', [id, type, name, target, browser, favorite, at, category]);
    }
    await run("INSERT INTO credential_profiles VALUES ('a1', 'mail', 'someone.with.a.long.name@mail.example.com', 'credential:a1', 1, 1, 1), ('a2', 'mail', '备用', 'credential:a2', 0, 2, 2), ('a3', 'git', '工作账号', 'credential:a3', 1, 3, 3)");
    done(true);
  })().catch((error) => done(String(error)));`;

const CARDS = 10;

// Each picture: the clicks that open it, then a script run before it is taken.
const scenes = [
  ['page', [], null],
  // The end of the rail, scrolled in itself, and the page scrolled with it.
  ['rail-end', [], "document.querySelector('.category-rail').scrollTop = 1e6; document.getElementById('main-content').scrollTop = 1e6;"],
  ['new-site', ['[data-action="add-target"]', '[data-type="site"]'], null],
  ['categories', ['[data-action="manage-categories"]'], null],
  ['browsers', ['[data-action="manage-browsers"]'], null],
];

await withProgram({}, async (session) => {
  const status = await session.invoke('get_data_directory', {});
  const db = status.value.databaseUrl;
  await session.invoke('plugin:sql|load', { db });
  const seeded = await session.executeAsync(SEED, [db]);
  if (seeded !== true) throw new Error(`seeding failed: ${seeded}`);
  for (const width of [1240, 960]) {
    await session.request('POST', '/window/rect', { x: 0, y: 0, width, height: 680 });
    await waitFor(async () => (await session.execute('return window.innerWidth;')) === width, { what: `width ${width}` });
    for (const theme of ['light', 'dark']) {
      for (const [name, clicks, script] of scenes) {
        await go(session, '#/settings');
        await go(session, '#/launcher');
        await session.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
        await waitFor(() => session.execute('return document.querySelectorAll(".launch-card").length === arguments[0];', [CARDS]), {
          what: 'the cards',
        });
        for (const css of clicks) await session.click(css);
        if (script) await session.execute(script);
        await sleep(600);
        // What the eye cannot measure: the widest card, and whether anything scrolls sideways.
        const sizes = await session.execute(`
          const cards = [...document.querySelectorAll('.launch-card')].map((card) => Math.round(card.getBoundingClientRect().width));
          const backdrop = document.querySelector('.modal-backdrop');
          return { cards: [Math.min(...cards), Math.max(...cards)], backdrop: backdrop ? [backdrop.scrollWidth, backdrop.clientWidth] : null };`);
        console.log(`${name} ${theme} ${width}: cards ${sizes.cards.join('-')} px${sizes.backdrop ? `, backdrop ${sizes.backdrop.join(' of ')} px` : ''}`);
        execFileSync('import', ['-window', 'root', join(outDir, `launcher-${name}-${theme}-${width}.png`)]);
      }
    }
  }
});
console.log(`screenshots in ${outDir}`);
