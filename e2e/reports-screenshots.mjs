// Pictures of the reports page in the real program, for looking at by eye: weekly, monthly, a
// period without records and a 28-day February, light and dark, at 1,240 and 960 px, each at the
// top and scrolled to the charts. Run under a display and a session bus, e.g.
//   QH_BINARY=build/quillharbor xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
//     node e2e/reports-screenshots.mjs
// Pictures go to e2e/out/screenshots/program-reports-*.png.
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { makeHome, sleep, waitFor, withProgram } from './support/webdriver.mjs';
import { dataFolderOf, go } from './support/page.mjs';
import { mainWindow } from './support/program.mjs';

const run = promisify(execFile);
const outDir = join(resolve(dirname(fileURLToPath(import.meta.url))), 'out', 'screenshots');

// Four weeks of completions and focus, so the oldest week of the list has none.
const SEED = `
  const done = arguments[0];
  const q = window.__QUILLHARBOR__;
  (async () => {
    const { databaseUrl } = await q.invoke('get_data_directory', {});
    const db = await q.invoke('plugin:sql|load', { db: databaseUrl });
    const now = new Date();
    for (let back = 0; back < 28; back += 1) {
      const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() - back);
      for (let n = 0; n < (back * 5 + 3) % 4; n += 1) {
        const at = Math.min(day.getTime() + (9 + 2 * n) * 3600000, now.getTime() - 1);
        await q.invoke('plugin:sql|execute', { db, query:
          "INSERT INTO items (id, item_type, title, notes, start_at, end_at, due_at, all_day, timezone, priority, status, recurrence_rule, completed_at, created_at, updated_at) VALUES ($1, 'task', $2, NULL, $3, NULL, $3, 0, 'UTC', $4, 'completed', NULL, $3, $3, $3)",
          values: [crypto.randomUUID(), '事项', at, n === 0 ? 'high' : 'medium'] });
      }
      if (back % 3 !== 2) {
        const ended = Math.min(day.getTime() + 16 * 3600000, now.getTime() - 1);
        const seconds = 1500 * (1 + (back % 2));
        await q.invoke('plugin:sql|execute', { db, query:
          "INSERT INTO pomodoro_sessions (id, item_id, focus_title, mode, status, planned_seconds, actual_seconds, started_at, expected_end_at, ended_at) VALUES ($1, NULL, NULL, 'focus', 'completed', $2, $2, $3, $4, $4)",
          values: [crypto.randomUUID(), seconds, ended - seconds * 1000, ended] });
      }
    }
  })().then(() => done({ ok: true }), (error) => done({ ok: false, error: String(error) }));`;

// The page's clock moved to a given moment, for a month the list would not offer today: every
// Date made without arguments, and Date.now, run that far ahead or behind. Gone with a reload.
const SHIFT_CLOCK = `
  const Real = Date;
  const offset = arguments[0] - Real.now();
  class Shifted extends Real {
    constructor(...values) {
      if (values.length === 0) super(Real.now() + offset);
      else super(...values);
    }
    static now() {
      return Real.now() + offset;
    }
  }
  window.Date = Shifted;`;

// The first of March after a common-year February, so the month list offers a 28-day February
// that the seed fills from its first day to its last.
const FEBRUARY_CLOCK = new Date(2027, 2, 1, 9).getTime();

async function shoot(session, name) {
  await sleep(500);
  const main = await mainWindow();
  await run('import', ['-window', String(main.id), join(outDir, `${name}.png`)]);
  await session.execute(`const main = document.getElementById('main-content');
    main.scrollTop = document.querySelector('.reports-full').offsetTop - 20;`);
  await sleep(400);
  await run('import', ['-window', String(main.id), join(outDir, `${name}-charts.png`)]);
  await session.execute(`document.getElementById('main-content').scrollTop = 0;`);
}

async function openReports(session) {
  await go(session, '#/');
  await go(session, '#/reports');
  await waitFor(() => session.execute('return document.querySelector(".reports-summary") !== null;'), { what: 'the report' });
}

mkdirSync(outDir, { recursive: true });
for (const theme of ['light', 'dark']) {
  const home = makeHome();
  mkdirSync(dataFolderOf(home), { recursive: true, mode: 0o700 });
  writeFileSync(join(dataFolderOf(home), 'settings.json'), JSON.stringify({ theme }), { mode: 0o600 });
  await withProgram({ home }, async (session) => {
    const seeded = await session.executeAsync(SEED);
    if (!seeded.ok) throw new Error(seeded.error);
    for (const width of [1240, 960]) {
      await session.request('POST', '/window/rect', { width, height: 800 });
      await waitFor(async () => (await mainWindow())?.width === width, { what: `the window at ${width} px` });
      await openReports(session);
      await shoot(session, `program-reports-weekly-${theme}-${width}`);
      await session.execute(`const select = document.querySelector('select[name="period"]');
        select.value = select.options[select.options.length - 1].value;
        select.dispatchEvent(new Event('change', { bubbles: true }));`);
      await shoot(session, `program-reports-empty-${theme}-${width}`);
      await session.click('[data-mode="monthly"]');
      await shoot(session, `program-reports-monthly-${theme}-${width}`);
      await session.click('[data-mode="weekly"]');
    }
  });
}
for (const theme of ['light', 'dark']) {
  const home = makeHome();
  mkdirSync(dataFolderOf(home), { recursive: true, mode: 0o700 });
  writeFileSync(join(dataFolderOf(home), 'settings.json'), JSON.stringify({ theme }), { mode: 0o600 });
  await withProgram({ home }, async (session) => {
    await session.execute(SHIFT_CLOCK, [FEBRUARY_CLOCK]);
    const seeded = await session.executeAsync(SEED);
    if (!seeded.ok) throw new Error(seeded.error);
    for (const width of [1240, 960]) {
      await session.request('POST', '/window/rect', { width, height: 800 });
      await waitFor(async () => (await mainWindow())?.width === width, { what: `the window at ${width} px` });
      await openReports(session);
      await session.click('[data-mode="monthly"]');
      await session.execute(`const select = document.querySelector('select[name="period"]');
        select.value = String(new Date(2027, 1, 1).getTime());
        select.dispatchEvent(new Event('change', { bubbles: true }));`);
      await waitFor(async () => (await session.execute('return document.querySelectorAll(".tone-primary .report-bar").length;')) === 4, {
        what: 'the four weeks of February',
      });
      await shoot(session, `program-reports-february-${theme}-${width}`);
    }
  });
}
console.log(`pictures in ${outDir}`);
