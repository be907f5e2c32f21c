// The launcher on a full workspace, in the real program. Run through bench/launcher, which
// provides the display; usage: node bench/launcher.mjs PROGRAM SPAWN_DIRECT
//
// 1. Drawing: 500 entries in 40 categories (20 first-level, 20 second-level) and three browser
//    profiles. From an idle page the hash becomes "#/launcher" (what a sidebar link does); a
//    MutationObserver, whose callback runs right after each Vue patch, notes when the grid holds
//    its cards, then the end of the next frame's rendering. A long grid draws the rows in view
//    and a few more, all in its first patch with cards, so that patch is the grid's whole; the
//    cards must be the first of the list, which a full grid of that many cards would show.
//    Beside it, in the same rounds, the list statement of the launch targets sent through the
//    bridge alone.
// 2. Launching: a click on a program card whose program is /usr/bin/true, until the page has the
//    core's answer (its status line changes, right after the answer's patch). The core answers
//    once posix_spawn has returned, which glibc does after the child's exec, so this is an upper
//    bound of the click-to-exec time plus the answer's way back. Beside it: posix_spawn of the
//    same program from C (bench_spawn_direct), and the bridge's round trip alone (the same
//    command refused at once for an empty path).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { milliseconds, spread } from './stats.mjs';

const [programPath, spawnDirect, sqlDirect] = process.argv.slice(2).map((path) => resolve(path));
if (!programPath || !spawnDirect || !existsSync(programPath) || !existsSync(spawnDirect)) {
  console.error('usage: node bench/launcher.mjs PROGRAM SPAWN_DIRECT SQL_DIRECT');
  process.exit(2);
}

const TARGETS = 500;
const FIRST_LEVEL = 20;
const SECOND_LEVEL = 20;
const ROUNDS = Number(process.env.QH_BENCH_ROUNDS ?? 6);
const LAUNCHES = Number(process.env.QH_BENCH_LAUNCHES ?? 30);
const DRAW_GOAL = 1.5;
const LAUNCH_GOAL = 1.5;
const LAUNCHED = '/usr/bin/true';
// The page's LAUNCH_REPEAT_MS: a second click of one card within it is the same double click.
const LAUNCH_REPEAT_MS = 800;
const IDLE_HASH = '#/settings';

const here = dirname(fileURLToPath(import.meta.url));

// The list statement exactly as the repository sends it: the string pieces of its `list` entry.
function listStatement() {
  const source = readFileSync(join(here, '..', 'ui', 'data', 'launchTargetsRepository.ts'), 'utf8');
  const entry = /export const TARGETS_SQL = \{\s*list:((?:\s*'[^']*'\s*\+?)+),/.exec(source);
  if (!entry) throw new Error('launchTargetsRepository.ts: no TARGETS_SQL.list');
  return [...entry[1].matchAll(/'([^']*)'/g)].map((piece) => piece[1]).join('');
}
const LIST = listStatement();

process.env.QH_BINARY = programPath;
const { makeHome, sleep, waitFor, withProgram } = await import('../e2e/support/webdriver.mjs');

// Rows as the page writes them, in one transaction. A third of the entries are programs, all of
// /usr/bin/true; sites have no icon address, so no network is asked during the run.
const SEED = `
  const [db, targets, firstLevel, secondLevel, launched, done] = arguments;
  const bridge = window.__QUILLHARBOR__;
  const execute = (query, values = []) => bridge.invoke('plugin:sql|execute', { db, query, values });
  const now = Date.now();
  (async () => {
    await execute('BEGIN IMMEDIATE');
    try {
      const categories = [];
      for (let i = 0; i < firstLevel; i++) categories.push(['c' + i, '分组 ' + (i + 1), null, now + i]);
      for (let i = 0; i < secondLevel; i++) categories.push(['s' + i, '子分组 ' + (i + 1), 'c' + (i % firstLevel), now + firstLevel + i]);
      for (const [id, name, parent, at] of categories) {
        await execute('INSERT INTO launcher_categories (id, name, parent_id, sort_order, created_at, updated_at) VALUES ($1, $2, $3, $4, $4, $4)', [id, name, parent, at]);
      }
      for (const [id, name, path, isDefault] of [['b1', '日常浏览器', '/usr/bin/true', 1], ['b2', '工作浏览器', '/usr/bin/true', 0], ['b3', '测试浏览器', '/usr/bin/true', 0]]) {
        await execute('INSERT INTO browser_profiles (id, name, executable_path, is_default, detected, updated_at) VALUES ($1, $2, $3, $4, 0, $5)', [id, name, path, isDefault, now]);
      }
      for (let first = 0; first < targets; first += 50) {
        const values = [];
        const groups = [];
        for (let i = first; i < Math.min(targets, first + 50); i++) {
          const app = i % 3 === 0;
          const category = i % 41 === 40 ? null : categories[i % categories.length][0];
          const row = ['t' + i, app ? 'app' : 'site', (app ? '程序 ' : '网站 ') + (i + 1),
            app ? launched : 'https://site' + i + '.example/path', app ? null : (i % 4 === 1 ? 'b2' : null),
            i % 17 === 0 ? 1 : 0, now - i * 1000, now - i * 1000, category];
          groups.push('(' + row.map((_, k) => '$' + (values.length + k + 1)).join(', ') + ', NULL, NULL, 0, NULL)');
          values.push(...row);
        }
        await execute('INSERT INTO launch_targets (id, target_type, name, target, browser_profile_id, favorite, created_at, updated_at, category_id, credential_ref, icon_cache_path, sort_order, favicon_url) VALUES ' + groups.join(', '), values);
      }
      await execute('COMMIT');
    } catch (error) {
      await execute('ROLLBACK').catch(() => {});
      throw error;
    }
    done({ ok: true });
  })().catch((error) => done({ ok: false, error: String(error) }));`;

const BARE_SELECT = `
  const [db, query, done] = arguments;
  const began = performance.now();
  window.__QUILLHARBOR__.invoke('plugin:sql|select', { db, query, values: [] }).then(
    (rows) => done({ ok: true, ms: performance.now() - began, rows: rows.length, ids: rows.map((row) => row.id) }),
    (error) => done({ ok: false, error: String(error) }));`;

// From the hash change until the grid holds its cards, and the next frame after that. Answers
// the ids of the cards then drawn, in their order, and how many the frame shows.
const DRAW = `
  const [done] = arguments;
  const count = () => document.querySelector('.launcher-grid')?.childElementCount ?? 0;
  const ids = () => [...document.querySelectorAll('.launcher-grid > .launch-card')].map((card) => card.dataset.targetId);
  const began = performance.now();
  let inDom = null;
  const observer = new MutationObserver(() => {
    if (inDom !== null || count() === 0) return;
    inDom = performance.now() - began;
    observer.disconnect();
    const drawn = ids();
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done({ ok: true, inDomMs: inDom, paintedMs: performance.now() - began, ids: drawn,
        framed: count() });
      channel.port2.postMessage(null);
    });
  });
  observer.observe(document.documentElement, { childList: true, subtree: true });
  location.hash = '#/launcher';`;

// Clicks the program cards one after another, each until the status line shows its answer.
// The grid draws only the cards in view, fewer than the launches: a card is clicked again only
// after the page's double-click time, so no launch is taken for a double click.
const LAUNCH = `
  const [count, repeatMs, done] = arguments;
  const cards = [...document.querySelectorAll('.launch-card')].filter((card) =>
    card.querySelector('.launcher-icon.app'));
  const toast = () => document.querySelector('.toast')?.textContent ?? '';
  const clicked = new Map();
  (async () => {
    const ms = [];
    for (let i = 0; i < count; i++) {
      const card = cards[i % cards.length];
      const wait = (clicked.get(card) ?? -Infinity) + repeatMs + 50 - performance.now();
      if (wait > 0) await new Promise((resume) => setTimeout(resume, wait));
      clicked.set(card, performance.now());
      const name = card.querySelector('.launch-name').textContent.trim();
      const shown = await new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          if (toast() === '已打开 ' + name) {
            observer.disconnect();
            resolve(performance.now() - began);
          }
        });
        observer.observe(document.body, { childList: true, subtree: true, characterData: true });
        const began = performance.now();
        card.querySelector('.launch-main').click();
      });
      ms.push(shown);
      await new Promise((wait) => setTimeout(wait, 30));
    }
    done({ ok: true, ms });
  })().catch((error) => done({ ok: false, error: String(error) }));`;

// `path` '' is refused at once: the bridge's round trip; the program's path: the command alone.
const ROUND_TRIP = `
  const [count, path, done] = arguments;
  (async () => {
    const ms = [];
    for (let i = 0; i < count; i++) {
      const began = performance.now();
      await window.__QUILLHARBOR__.invoke('launch_application', { executablePath: path }).catch(() => {});
      ms.push(performance.now() - began);
    }
    done({ ok: true, ms });
  })().catch((error) => done({ ok: false, error: String(error) }));`;

async function toIdle(session) {
  await session.execute('location.hash = arguments[0];', [IDLE_HASH]);
  await waitFor(async () => (await session.execute('return location.hash;')) === IDLE_HASH, { what: 'the idle page' });
  await sleep(400);
}

async function run(session) {
  await session.setTimeouts({ script: 600000 });
  const status = await session.invoke('get_data_directory', {});
  if (!status.ok) throw new Error(`get_data_directory failed: ${status.error}`);
  const db = status.value.databaseUrl;
  await session.invoke('plugin:sql|load', { db });
  const seeded = await session.executeAsync(SEED, [db, TARGETS, FIRST_LEVEL, SECOND_LEVEL, LAUNCHED]);
  if (!seeded.ok) throw new Error(`seeding failed: ${seeded.error}`);

  const draws = [];
  const selects = [];
  // One uncounted visit first, so neither side meets a cold cache alone.
  for (let round = -1; round < ROUNDS; round++) {
    await toIdle(session);
    const select = await session.executeAsync(BARE_SELECT, [db, LIST]);
    if (!select.ok || select.rows !== TARGETS) throw new Error(`the bare select failed: ${select.error ?? select.rows}`);
    await sleep(100);
    const drawn = await session.executeAsync(DRAW, []);
    if (!drawn.ok) throw new Error('the launcher did not draw');
    // Favourites first, then the newest change: the page's own order of the list.
    const order = [...select.ids.keys()].sort((a, b) => {
      const favorite = (i) => (Number(select.ids[i].slice(1)) % 17 === 0 ? 1 : 0);
      return favorite(b) - favorite(a) || Number(select.ids[a].slice(1)) - Number(select.ids[b].slice(1));
    }).map((i) => select.ids[i]);
    if (drawn.ids.join() !== order.slice(0, drawn.ids.length).join()) {
      throw new Error(`the ${drawn.ids.length} cards drawn are not the list's first ones`);
    }
    if (round < 0) continue;
    selects.push(select.ms);
    const { ids, ...kept } = drawn;
    draws.push({ ...kept, cards: ids.length });
    console.log(`  round ${round + 1}: its ${ids.length} cards of ${TARGETS} in the DOM ${drawn.inDomMs.toFixed(0)} ms ` +
      `(${drawn.framed} after the frame), rendered ${drawn.paintedMs.toFixed(0)} ms   bare select ${select.ms.toFixed(1)} ms`);
  }

  // The same statement through SQLite's C API with the C program's JSON of its rows, on the same
  // file: what the bridge adds to the bare select is the difference.
  const sqlDirectRun = JSON.parse(execFileSync(sqlDirect, [db.replace(/^sqlite:/, ''), String(Math.max(ROUNDS, 5)), LIST],
    { encoding: 'utf8' }));
  if (sqlDirectRun.rows !== TARGETS) throw new Error(`bench_sql_direct read ${sqlDirectRun.rows} rows, not ${TARGETS}`);

  // The launch: the page is on the launcher now, with its account lists loaded.
  await sleep(1000);
  const trips = await session.executeAsync(ROUND_TRIP, [LAUNCHES, '']);
  const commands = await session.executeAsync(ROUND_TRIP, [LAUNCHES, LAUNCHED]);
  const launches = await session.executeAsync(LAUNCH, [LAUNCHES, LAUNCH_REPEAT_MS]);
  if (!launches.ok) throw new Error(`launching failed: ${launches.error}`);
  return { draws, selects, selectDirect: sqlDirectRun.ms, trips: trips.ms, commands: commands.ms, launches: launches.ms };
}

const home = makeHome('qh-bench-launcher-');
let result;
try {
  result = await withProgram({ home }, run);
} finally {
  rmSync(home, { recursive: true, force: true });
}
const direct = JSON.parse(execFileSync(spawnDirect, [LAUNCHED, String(LAUNCHES)], { encoding: 'utf8' })).ms;

const select = spread(result.selects);
const selectDirect = spread(result.selectDirect);
const inDom = spread(result.draws.map((d) => d.inDomMs));
const painted = spread(result.draws.map((d) => d.paintedMs));
const trip = spread(result.trips);
const launch = spread(result.launches);
const command = spread(result.commands);
const spawn = spread(direct);
const drawRatio = painted.median / select.median;
const launchRatio = (launch.median - trip.median) / spawn.median;

const lines = [
  [`bare select of the ${TARGETS} targets through the bridge`, milliseconds(select)],
  ["  the same through SQLite's C API with the C program's JSON", milliseconds(selectDirect)],
  ['  bare select against it (what the bridge adds)', `${milliseconds(select)}  ratio ${(select.median / selectDirect.median).toFixed(2)}  ` +
    `(${select.median - selectDirect.median >= 0 ? '+' : '−'}${Math.abs(select.median - selectDirect.median).toFixed(1)} ms)`],
  [`navigation until the cards it draws of ${TARGETS} are in the DOM`, `${milliseconds(inDom)}  ratio ${(inDom.median / select.median).toFixed(2)}  (+${(inDom.median - select.median).toFixed(1)} ms)`],
  ['navigation until they are rendered', `${milliseconds(painted)}  ratio ${drawRatio.toFixed(2)}  (+${(painted.median - select.median).toFixed(1)} ms)`],
  ['posix_spawn of the program from C', milliseconds(spawn)],
  ['bridge round trip (launch refused at once)', milliseconds(trip)],
  ['the launch command alone through the bridge', milliseconds(command)],
  ['click until the page has the launch answer', `${milliseconds(launch)}  (+${(launch.median - trip.median - spawn.median).toFixed(2)} ms over spawn and round trip)`],
];
const width = Math.max(...lines.map(([what]) => what.length));
console.log(`\nmedians (lowest–highest) of ${ROUNDS} visits and ${LAUNCHES} launches`);
for (const [what, value] of lines) console.log(`${what.padEnd(width)}  ${value}`);
console.log(`drawing / bare select ${drawRatio.toFixed(2)} (+${(painted.median - select.median).toFixed(1)} ms)  goal ≤ ${DRAW_GOAL.toFixed(1)}  met ${drawRatio <= DRAW_GOAL ? 'yes' : 'NO'}`);
console.log(`(launch − round trip) / spawn ${launchRatio.toFixed(2)} (+${(launch.median - trip.median - spawn.median).toFixed(2)} ms)  goal ≤ ${LAUNCH_GOAL.toFixed(1)}  met ${launchRatio <= LAUNCH_GOAL ? 'yes' : 'NO'}`);

const out = join(here, 'out');
mkdirSync(out, { recursive: true });
writeFileSync(join(out, 'launcher.json'), `${JSON.stringify({ targets: TARGETS, rounds: ROUNDS, list: LIST, ...result, direct }, null, 2)}\n`);
console.log(`raw figures: ${join(out, 'launcher.json')}`);
