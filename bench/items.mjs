// The page's items on a full database: the load and first render of the dashboard ("#/") and
// of the task list ("#/tasks") after a page reload, beside the items list's own select sent
// through the bridge alone, in interleaved rounds, and the same statement through SQLite's C API
// with its rows written as JSON by a C program (bench_sql_direct), so that what the bridge adds
// is in view. Run through bench/items, which provides the display;
// usage: node bench/items.mjs PROGRAM LIST_DIRECT SQL_DIRECT
//
// How the whole load and render is timed: the page is reloaded at the view's address, and as
// soon as the new document answers WebDriver a script is put in it that watches the DOM with a
// MutationObserver. Its callback runs right after each Vue patch, so the first time the view's
// list holds one card per expected item is the moment the list is in the DOM; performance.now()
// there counts from the reload's navigation start (the new document's time origin). The script
// also notes the end of the next frame's rendering (requestAnimationFrame, then a message,
// which runs once style, layout and paint of that frame are done). Should the list be there
// before the script is (which would hide the moment), the reload is not counted and is done
// again. Every measured reload starts from the same idle page, so the teardown of a heavy
// page never counts against the one after it.
//
// A long list draws only the cards in view and a few more (the rest are spacers). For such a
// view (the task list) the figure against the goal is its first render: the end of the
// rendering of the frame after the first patch that puts cards in the list; the cards drawn
// then are the whole of what it draws. (The time of a
// layout forced right at that patch is shown too, but it falls short: cards out of view skip
// their layout, and which are in view the engine decides only in the frame.) The first cards
// must be the first ones of the whole list, which must be in the list statement's order. The
// time until every card is drawn is shown beside it. The dashboard's short list is whole at
// once.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { median, milliseconds, spread } from './stats.mjs';

const [programPath, listDirectPath, sqlDirectPath] = process.argv.slice(2).map((path) => resolve(path));
if (!programPath || !listDirectPath || !sqlDirectPath) {
  console.error('usage: node bench/items.mjs PROGRAM LIST_DIRECT SQL_DIRECT');
  process.exit(2);
}
if (!existsSync(programPath)) {
  console.error(`no such program: ${programPath}`);
  process.exit(2);
}

const ITEMS = Number(process.env.QH_BENCH_ITEMS ?? 10000);
const REMINDERS = Number(process.env.QH_BENCH_REMINDERS ?? 1000);
const ROUNDS = Number(process.env.QH_BENCH_ROUNDS ?? 4);
// Bare selects timed in each visit of the idle page; there are two visits a round.
const SELECTS = Number(process.env.QH_BENCH_SELECTS ?? 2);
const PROFILE_ROUNDS = Number(process.env.QH_BENCH_PROFILE_ROUNDS ?? 2);
// Kept near 100 rows: the service binds in time quadratic in the placeholder count.
const ROWS_PER_INSERT = 100;
const LATE_RETRIES = 3;
const GOAL = 2;
const STATEMENT_GOAL = 1.5;
// The store's whole load against the list statement through the C API with the C program's JSON.
const LOAD_GOAL = 2;
const FPS_GOAL = 30;
const STATEMENT_REPS = Number(process.env.QH_BENCH_STATEMENT_REPS ?? 11);

const here = dirname(fileURLToPath(import.meta.url));
// The statements live beside the repository; the desktop adapter sends them.
const statementsPath = join(here, '..', 'ui', 'data', 'itemsStatements.ts');
const adapterPath = join(here, '..', 'ui', 'data', 'itemsDesktop.ts');

const ITEM_COLUMNS = ['id', 'item_type', 'title', 'notes', 'start_at', 'end_at', 'due_at', 'all_day', 'timezone',
  'priority', 'status', 'recurrence_rule', 'completed_at', 'created_at', 'updated_at'];
const REMINDER_COLUMNS = ['id', 'item_id', 'remind_at', 'offset_minutes', 'status', 'fired_at', 'created_at',
  'updated_at'];

// One card per item, as the views draw them.
// `progressive`: the view's figure is its first render, and its cards come in the order of the
// list statement's rows. `windowed`: a long list draws a window of its cards, so its whole is
// its first patch with cards (an expected count of -1 below); a short one is whole in that
// patch too.
const VIEWS = [
  { key: 'dashboard', label: 'dashboard "#/"', hash: '#/', list: '.dashboard-view .timeline-panel .item-list',
    progressive: false, windowed: true },
  { key: 'tasks', label: 'task list "#/tasks"', hash: '#/tasks', list: '.tasks-view .list-panel .item-list',
    progressive: true, windowed: true },
].map((view) => ({ ...view, cards: `${view.list} > .item-card` }));
// Where the bare selects run and every reload starts from: a page without items on it.
const IDLE_HASH = '#/settings';

// ---- the list statement, read from the repository's source ---------------------------------

// The statement and values `list` sends, from the source itself, so the bare select is always
// the page's own: the `list` entry of ITEMS_SQL and the values of the one select that sends it.
function listStatement(statementsFile, adapterFile) {
  return { query: walkSource(statementsFile).query, values: walkSource(adapterFile).values };
}

function walkSource(path) {
  const source = ts.createSourceFile(path, readFileSync(path, 'utf8'), ts.ScriptTarget.Latest, true);
  const unwrap = (node) =>
    ts.isAsExpression(node) || ts.isSatisfiesExpression(node) || ts.isParenthesizedExpression(node)
      ? unwrap(node.expression)
      : node;
  const text = (node) => {
    node = unwrap(node);
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return node.text;
    if (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.PlusToken) {
      return text(node.left) + text(node.right);
    }
    throw new Error(`${path}: not a plain string: ${node.getText(source)}`);
  };
  let query = null;
  const calls = [];
  const visit = (node) => {
    if (ts.isVariableDeclaration(node) && node.name.getText(source) === 'ITEMS_SQL' && node.initializer) {
      const object = unwrap(node.initializer);
      const entry = ts.isObjectLiteralExpression(object)
        ? object.properties.find((property) => property.name?.getText(source) === 'list')
        : undefined;
      if (entry && ts.isPropertyAssignment(entry)) query = text(entry.initializer);
    }
    if (ts.isCallExpression(node) && node.arguments[0]?.getText(source) === 'ITEMS_SQL.list') calls.push(node);
    ts.forEachChild(node, visit);
  };
  visit(source);
  if (path === statementsPath) {
    if (query === null) throw new Error(`${path}: no ITEMS_SQL.list`);
    return { query };
  }
  if (calls.length !== 1) throw new Error(`${path}: ITEMS_SQL.list is sent ${calls.length} times, not once`);
  const valuesNode = calls[0].arguments[1] ? unwrap(calls[0].arguments[1]) : null;
  let values = [];
  if (valuesNode) {
    if (!ts.isArrayLiteralExpression(valuesNode)) throw new Error(`${path}: the list's values are not a literal`);
    values = valuesNode.elements.map((element) => {
      element = unwrap(element);
      if (ts.isNumericLiteral(element)) return Number(element.text);
      if (element.kind === ts.SyntaxKind.NullKeyword) return null;
      return text(element);
    });
  }
  return { query, values };
}

const LIST = listStatement(statementsPath, adapterPath);
// The same statement without its reminder subquery: what the list would cost if reminders were free.
const SUBQUERY = /\(SELECT r\.remind_at FROM reminders r [^)]*\) AS reminder_at/;
if (!SUBQUERY.test(LIST.query)) throw new Error(`the list statement has no reminder subquery: ${LIST.query}`);
const LIST_WITHOUT_REMINDERS = LIST.query.replace(SUBQUERY, 'NULL AS reminder_at');

process.env.QH_BINARY = programPath;
const { makeHome, sleep, waitFor, withProgram } = await import('../e2e/support/webdriver.mjs');

// ---- in the page ------------------------------------------------------------------------------

// Items as the page writes them (times in integer milliseconds, flags 0/1), from a fixed seed,
// starts spread over 60 days either side of `now`; tasks carry their start as due time too,
// events an end. Past items are mostly completed, a few future ones too. The reminders are
// pending, on pending items that start more than a day from now, so none comes due during the
// run. Multi-row inserts inside one transaction.
const SEED = `
  const [db, itemCount, reminderCount, perInsert, itemColumns, reminderColumns, now, done] = arguments;
  const bridge = window.__QUILLHARBOR__;
  let state = 0x2545f491;
  const random = () => {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    return state / 4294967296;
  };
  const pick = (list) => list[Math.floor(random() * list.length)];
  const hex = (digits) => Array.from({ length: digits }, () => Math.floor(random() * 16).toString(16)).join('');
  const uuid = () => hex(8) + '-' + hex(4) + '-4' + hex(3) + '-a' + hex(3) + '-' + hex(12);
  const titles = ['写周报', '团队例会', 'Review the release notes', '买菜', '牙医复诊', 'Call the landlord',
    '整理读书笔记', 'Quarterly planning', '健身', '给妈妈打电话'];
  const notes = ['记得带上上周的数据和图表。', 'Bring the printed agenda and the budget sheet.',
    '提前十分钟出发，路上可能堵车。', 'Follow up with the design team about the icons.'];
  const minute = 60000;
  const day = 24 * 60 * minute;
  const base = Math.floor(now / minute) * minute;
  const items = [];
  for (let i = 0; i < itemCount; i++) {
    const event = random() < 0.45;
    const undated = !event && random() < 0.03;
    const start = undated ? null : base + Math.floor((random() * 2 - 1) * 60 * 24 * 60) * minute;
    const past = start === null ? random() < 0.5 : start < now;
    const status = random() < (past ? 0.6 : 0.05) ? 'completed' : 'pending';
    const created = Math.min(now, (start ?? now) - Math.floor(random() * 30 * 24 * 60) * minute);
    items.push([
      uuid(),
      event ? 'event' : 'task',
      pick(titles) + ' ' + (i + 1),
      random() < 0.4 ? null : pick(notes),
      start,
      event ? start + pick([30, 60, 90, 120]) * minute : null,
      event ? null : start,
      event && random() < 0.05 ? 1 : 0,
      'Asia/Shanghai',
      pick(['low', 'medium', 'medium', 'high']),
      status,
      random() < 0.08 ? pick(['daily', 'weekdays', 'weekly', 'monthly']) : null,
      status === 'completed' ? Math.min(now, (start ?? created) + 30 * minute) : null,
      created,
      Math.min(now, created + Math.floor(random() * 24 * 60) * minute),
    ]);
  }
  const reminders = [];
  for (const item of items) {
    if (reminders.length === reminderCount) break;
    const [id, , , , start, , , , , , status, , , created] = item;
    if (status !== 'pending' || start === null || start < now + day) continue;
    const lead = pick([5, 10, 15, 30, 60]);
    reminders.push([uuid(), id, start - lead * minute, lead, 'pending', null, created, created]);
  }
  const execute = (query, values = []) => bridge.invoke('plugin:sql|execute', { db, query, values });
  async function insert(table, columns, rows) {
    for (let first = 0; first < rows.length; first += perInsert) {
      const chunk = rows.slice(first, first + perInsert);
      const values = [];
      const groups = chunk.map((row) => {
        const slots = columns.map((_, k) => '$' + (values.length + k + 1));
        values.push(...row);
        return '(' + slots.join(', ') + ')';
      });
      await execute('INSERT INTO ' + table + ' (' + columns.join(', ') + ') VALUES ' + groups.join(', '), values);
    }
  }
  (async () => {
    const began = performance.now();
    await execute('BEGIN IMMEDIATE');
    try {
      await insert('items', itemColumns, items);
      await insert('reminders', reminderColumns, reminders);
      await execute('COMMIT');
    } catch (error) {
      await execute('ROLLBACK').catch(() => {});
      throw error;
    }
    const count = (query) => bridge.invoke('plugin:sql|select', { db, query, values: [] }).then((rows) => rows[0].n);
    done({
      ok: true,
      ms: performance.now() - began,
      items: await count('SELECT count(*) AS n FROM items'),
      reminders: await count("SELECT count(*) AS n FROM reminders WHERE status = 'pending'"),
    });
  })().catch((error) => done({ ok: false, error: String(error) }));`;

// The cards each view should show, from the database, not from the page: every item the list
// statement answers (none is cancelled), and those of them that start today (local time).
const EXPECTED = `
  const [db, done] = arguments;
  const now = new Date();
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const end = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime();
  const select = (query, values) => window.__QUILLHARBOR__.invoke('plugin:sql|select', { db, query, values });
  Promise.all([
    select("SELECT count(*) AS n FROM items WHERE status != 'cancelled'", []),
    select("SELECT count(*) AS n FROM items WHERE status != 'cancelled' " +
      'AND COALESCE(start_at, due_at) >= $1 AND COALESCE(start_at, due_at) < $2', [start, end]),
  ]).then(([all, today]) => done({ ok: true, tasks: all[0].n, dashboard: today[0].n }),
    (error) => done({ ok: false, error: String(error) }));`;

// The item ids of the list statement's rows, in their order.
const ORDER = `
  const [db, query, values, done] = arguments;
  window.__QUILLHARBOR__.invoke('plugin:sql|select', { db, query, values }).then(
    (rows) => done({ ok: true, ids: rows.map((row) => row.id) }),
    (error) => done({ ok: false, error: String(error) }));`;

// Puts the view's address in place without telling the router (replaceState fires no event),
// then reloads once the script has answered.
const RELOAD = `
  history.replaceState(null, '', arguments[0]);
  setTimeout(() => location.reload(), 0);
  return performance.timeOrigin;`;

// See the head of this file. Answers the times since the navigation start of this document,
// and the cards' item ids, first drawn and at the end.
const WATCH = `
  const [listSelector, cards, expected, done] = arguments;
  const installed = performance.now();
  // The list's own children, all cards, are counted after every patch: a query of the whole
  // document each time would cost more than a chunk's patch. The whole count is checked once.
  let list = null;
  const count = () => {
    if (!list?.isConnected) list = document.querySelector(listSelector);
    return list ? list.childElementCount : 0;
  };
  const ids = () => [...document.querySelectorAll(cards)].map((card) => card.dataset.itemId);
  const mounted = () => performance.getEntriesByName('quillharbor:mounted')[0]?.startTime ?? null;
  const loaded = () => performance.getEntriesByName('quillharbor:items-loaded')[0]?.startTime ?? null;
  // The store's first window, drawn from before the whole list is in.
  const firstIn = () => performance.getEntriesByName('quillharbor:items-first')[0]?.startTime ?? null;
  const nextFrame = (then) => requestAnimationFrame(() => {
    const frame = performance.now();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => then(frame, performance.now());
    channel.port2.postMessage(null);
  });
  // While the list still draws, WebKit lets the page's next chunks run before such a message
  // (it came two chunks late); a zero timeout set in the frame runs right after the frame's
  // rendering, after at most the one chunk the page set there too.
  const nextFrameWhileDrawing = (then) => requestAnimationFrame(() => setTimeout(() => then(performance.now()), 0));
  if (count() > 0) {
    done({ late: true, installedMs: installed, mountedMs: mounted(), loadedMs: loaded(), ids: ids() });
  } else {
    const first = { inDomMs: null, laidOutMs: null, paintedMs: null, ids: null };
    let inDom = null;
    let painted = null;
    const finish = () => {
      if (inDom === null || first.paintedMs === null || painted === null) return;
      done({ late: false, installedMs: installed, mountedMs: mounted(), loadedMs: loaded(), firstInMs: firstIn(), first, inDomMs: inDom,
        frameMs: painted.frame, paintedMs: painted.at, ids: ids() });
    };
    const observer = new MutationObserver(() => {
      if (first.inDomMs === null && count() > 0) {
        first.inDomMs = performance.now();
        list.getBoundingClientRect();
        first.laidOutMs = performance.now();
        first.ids = ids();
        nextFrameWhileDrawing((at) => {
          first.paintedMs = at;
          finish();
        });
      }
      const whole = expected < 0 ? count() > 0 : count() === expected && document.querySelectorAll(cards).length === expected;
      if (inDom !== null || !whole) return;
      inDom = performance.now();
      observer.disconnect();
      nextFrame((frame, at) => {
        painted = { frame, at };
        finish();
      });
    });
    observer.observe(document.documentElement, { childList: true, subtree: true });
  }`;

// The page's own items store, reached through the app's Pinia instance (the bench only reads
// it, and calls its load in the profile).
const STORE = `document.getElementById('app')?.__vue_app__?.config.globalProperties.$pinia?._s.get('items')`;

const ITEMS_LOADED = `
  const store = ${STORE};
  return Boolean(store && store.initialized && !store.loading);`;

// The list's statement through the bridge alone: invoke and its JSON answer.
const BARE_SELECT = `
  const [db, query, values, calls, done] = arguments;
  const bridge = window.__QUILLHARBOR__;
  (async () => {
    const ms = [];
    let rows;
    for (let i = 0; i < calls; i++) {
      const began = performance.now();
      rows = await bridge.invoke('plugin:sql|select', { db, query, values });
      ms.push(performance.now() - began);
    }
    done({ ok: true, ms, rows: rows.length });
  })().catch((error) => done({ ok: false, error: String(error) }));`;

// Where the time of the whole goes, step by step in the idle page: the bare select; the page's
// JSON.parse of such an answer alone; the store's load (the repository's select and its row
// conversion, and the store taking the records); the store's derived lists the dashboard reads;
// and each view's render alone, from a router push with the records loaded until its first
// cards are in the DOM and laid out (a style and layout forced at once) and until the next
// frame after them is rendered, until its whole list is in the DOM, then again a style and
// layout forced (so the next frame is mostly paint), and the next frame rendered. The task
// list's own filter and sort of the records is part of its render.
const PROFILE = `
  const [db, query, values, views, expected, done] = arguments;
  const bridge = window.__QUILLHARBOR__;
  const app = document.getElementById('app').__vue_app__;
  const store = app.config.globalProperties.$pinia._s.get('items');
  const router = app.config.globalProperties.$router;
  const idle = router.currentRoute.value.fullPath;
  const count = (list) => document.querySelector(list)?.childElementCount ?? 0;
  const settle = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 100)));
  const afterFrame = (then) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = then;
    channel.port2.postMessage(null);
  });
  function rendered(path, list, wanted) {
    return new Promise((resolve, reject) => {
      let inDom = null;
      let first = null;
      const began = performance.now();
      const observer = new MutationObserver(() => {
        if (first === null && count(list) > 0) {
          document.querySelector(list).getBoundingClientRect();
          first = { laidOutMs: performance.now() - began, paintedMs: null, cards: count(list) };
          // As in the reloads' watch, a timeout: a message may come chunks late.
          requestAnimationFrame(() => setTimeout(() => (first.paintedMs = performance.now() - began), 0));
        }
        if (inDom !== null || (wanted < 0 ? count(list) === 0 : count(list) !== wanted)) return;
        inDom = performance.now() - began;
        observer.disconnect();
        const layoutBegan = performance.now();
        document.querySelector(list).getBoundingClientRect();
        const layoutMs = performance.now() - layoutBegan;
        const nodes = document.querySelector(list).getElementsByTagName('*').length;
        afterFrame(async () => {
          const paintedMs = performance.now() - began;
          while (first.paintedMs === null) await new Promise((wait) => setTimeout(wait, 10));
          resolve({ first, inDomMs: inDom, layoutMs, paintedMs, nodes });
        });
      });
      observer.observe(document.documentElement, { childList: true, subtree: true });
      router.push(path).catch(reject);
    });
  }
  (async () => {
    const began = performance.now();
    const rows = await bridge.invoke('plugin:sql|select', { db, query, values });
    const selectMs = performance.now() - began;
    const text = JSON.stringify(rows);
    const parseBegan = performance.now();
    JSON.parse(text);
    const parseMs = performance.now() - parseBegan;
    await settle();

    const loadBegan = performance.now();
    await store.initialize();
    const loadMs = performance.now() - loadBegan;
    if (store.error) throw new Error('the store did not load: ' + store.error);
    const derivedBegan = performance.now();
    const derived = [store.today.length, store.todayPending.length, store.todayCompleted.length, store.upcoming.length];
    const derivedMs = performance.now() - derivedBegan;
    await settle();

    const renders = {};
    for (const view of views) {
      renders[view.key] = await rendered(view.hash.slice(1), view.list, view.windowed ? -1 : expected[view.key]);
      await settle();
      await router.push(idle);
      await settle();
    }
    done({ ok: true, selectMs, parseMs, loadMs, derivedMs, derived, renders, records: store.records.length,
      bytes: new TextEncoder().encode(text).length });
  })().catch((error) => done({ ok: false, error: String(error) }));`;

// The task list scrolled from its top to its bottom, one step a frame (a fast fling: a view's
// height each frame), in the page's own scroll container. Answers the frames drawn per second
// and the longest frame. The list must reach its last card.
const SCROLL = `
  const [list, done] = arguments;
  const main = document.getElementById('main-content');
  const ids = () => [...document.querySelectorAll(list + ' > .item-card')].map((card) => card.dataset.itemId);
  main.scrollTop = 0;
  const frames = [];
  let last = null;
  const began = performance.now();
  const step = (now) => {
    if (last !== null) frames.push(now - last);
    last = now;
    const bottom = main.scrollHeight - main.clientHeight;
    if (now - began > 120000) {
      done({ ok: false, error: 'still scrolling after 120 s at ' + main.scrollTop + ' of ' + bottom + ', ' + frames.length + ' frames' });
      return;
    }
    if (main.scrollTop >= bottom - 1 && frames.length > 2) {
      const ms = performance.now() - began;
      done({ ok: true, frames: frames.length, ms, fps: (frames.length * 1000) / ms,
        longestMs: Math.max(...frames), lastId: ids().at(-1), height: main.scrollHeight });
      return;
    }
    main.scrollTop = Math.min(bottom, main.scrollTop + main.clientHeight);
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

// ---- the run --------------------------------------------------------------------------------

const figure = milliseconds;
/** A ratio against a baseline's median, with the difference beside it. */
const vs = (value, base) => ({ ratio: value.median / base, diff: value.median - base });
const signed = (ms) => `${ms >= 0 ? '+' : '−'}${Math.abs(ms).toFixed(1)}`;
const loadText = ({ before, after }) =>
  `${before.one.toFixed(2)} before, ${after.one.toFixed(2)} after (1 min average, ${before.cpus} CPUs)`;

async function reloadAt(session, hash) {
  const before = await session.execute(RELOAD, [hash]);
  // Each command waits for the new document's load; the time origin tells the two apart.
  await waitFor(
    () => session.execute('return performance.timeOrigin !== arguments[0] ? true : null;', [before]),
    { timeout: 30000, interval: 5, what: `the reload at ${hash}` },
  );
}

// The idle page with the items loaded and the page's start-up work settled.
async function toIdlePage(session) {
  await reloadAt(session, IDLE_HASH);
  await waitFor(() => session.execute(ITEMS_LOADED), { timeout: 60000, interval: 20, what: 'the items to load' });
  await sleep(300);
}

// `atIdle` runs in the idle page before the first reload.
async function measureView(session, view, expected, atIdle = async () => {}) {
  let late = null;
  for (let attempt = 0; attempt <= LATE_RETRIES; attempt++) {
    await toIdlePage(session);
    if (attempt === 0) await atIdle();
    const before = await session.execute('return performance.timeOrigin;');
    await session.execute(RELOAD, [view.hash]);
    // Put the watch in as early as the new document takes commands.
    const result = await waitFor(
      async () => {
        if ((await session.execute('return performance.timeOrigin;')) === before) return null;
        return session.executeAsync(WATCH, [view.list, view.cards, expected]);
      },
      { timeout: 60000, interval: 2, what: `the ${view.label} list` },
    );
    if (!result.late) return { ...result, retries: attempt };
    late = result;
    console.log(`  (${view.label}: the list was in before the watch, ${result.installedMs.toFixed(0)} ms; again)`);
  }
  // A small list is drawn before the new document takes commands: what can be said is that it
  // was drawn by the moment the watch came, so that moment stands in as an upper bound.
  console.log(`  (${view.label}: always in before the watch; its render figures are upper bounds)`);
  const at = late.installedMs;
  return {
    ...late,
    late: false,
    upperBound: true,
    retries: LATE_RETRIES,
    first: { inDomMs: at, laidOutMs: at, paintedMs: at, ids: late.ids },
    inDomMs: at,
    frameMs: at,
    paintedMs: at,
  };
}

async function bareSelects(session, db) {
  const result = await session.executeAsync(BARE_SELECT, [db, LIST.query, LIST.values, SELECTS]);
  if (!result.ok) throw new Error(`the bare select failed: ${result.error}`);
  return result;
}

async function run(session) {
  await session.setTimeouts({ script: 600000 });
  const status = await session.invoke('get_data_directory', {});
  if (!status.ok) throw new Error(`get_data_directory failed: ${status.error}`);
  const db = status.value.databaseUrl;
  const loaded = await session.invoke('plugin:sql|load', { db });
  if (!loaded.ok) throw new Error(`plugin:sql|load failed: ${loaded.error}`);

  const seeded = await session.executeAsync(SEED, [db, ITEMS, REMINDERS, ROWS_PER_INSERT, ITEM_COLUMNS,
    REMINDER_COLUMNS, Date.now()]);
  if (!seeded.ok) throw new Error(`seeding failed: ${seeded.error}`);
  if (seeded.items !== ITEMS || seeded.reminders !== REMINDERS) {
    throw new Error(`seeding left ${seeded.items} items and ${seeded.reminders} pending reminders`);
  }
  console.log(
    `seeded ${seeded.items} items and ${seeded.reminders} pending reminders through the bridge in ` +
      `${seeded.ms.toFixed(0)} ms (one transaction, inserts of ${ROWS_PER_INSERT} rows)`,
  );

  const counts = async () => {
    const answer = await session.executeAsync(EXPECTED, [db]);
    if (!answer.ok) throw new Error(`counting the expected cards failed: ${answer.error}`);
    if (answer.dashboard === 0) throw new Error('no item starts today: the dashboard would have no list');
    return answer;
  };
  const expected = await counts();
  const file = db.replace(/^sqlite:/, '');
  const statement = JSON.parse(execFileSync(listDirectPath,
    [file, String(STATEMENT_REPS), LIST.query, LIST_WITHOUT_REMINDERS, ...LIST.values.map(String)], { encoding: 'utf8' }));
  console.log(`the list statement, ${statement.rows} rows, C API: ${statement.ms.map((ms) => ms.toFixed(1)).join('/')} ms; ` +
    `without its reminder subquery ${statement.baseMs.map((ms) => ms.toFixed(1)).join('/')} ms`);
  // The old figure beside the new: a copy of the database as it was before the reminder index.
  // Quadratic without it: left out above 20,000 items, where it takes minutes.
  statement.unindexed = null;
  if (ITEMS <= 20000) {
    const copy = `${file}.before-index`;
    execFileSync('sqlite3', [file, `.backup '${copy}'`]);
    execFileSync('sqlite3', [copy, 'DROP INDEX idx_reminders_item_status_time;']);
    statement.unindexed = JSON.parse(execFileSync(listDirectPath,
      [copy, '3', LIST.query, LIST_WITHOUT_REMINDERS, ...LIST.values.map(String)], { encoding: 'utf8' }));
    rmSync(copy, { force: true });
  }
  // The same statement and values through the C API, its rows written as the bridge's JSON text.
  statement.direct = JSON.parse(execFileSync(sqlDirectPath,
    [file, String(STATEMENT_REPS), LIST.query, ...LIST.values.map(String)], { encoding: 'utf8' }));
  if (statement.direct.rows !== statement.rows) {
    throw new Error(`bench_sql_direct read ${statement.direct.rows} rows, not ${statement.rows}`);
  }
  console.log(`the list statement with the C program's JSON of its rows (${(statement.direct.bytes / 1048576).toFixed(2)} MiB): ` +
    `${statement.direct.ms.map((ms) => ms.toFixed(1)).join('/')} ms`);
  console.log(`the views should show ${expected.dashboard} cards ("#/", today) and ${expected.tasks} ("#/tasks")`);
  const order = await session.executeAsync(ORDER, [db, LIST.query, LIST.values]);
  if (!order.ok) throw new Error(`listing the ids failed: ${order.error}`);
  // The first cards drawn are the list's first ones, and the whole list is in the rows' order.
  const checkOrder = (view, result) => {
    const { ids, first } = result;
    if (!first.ids.every((id, index) => id === ids[index])) {
      throw new Error(`${view.label}: the first ${first.ids.length} cards drawn are not the list's first ones`);
    }
    if (view.progressive && ids.join() !== order.ids.slice(0, ids.length).join()) {
      throw new Error(`${view.label}: the cards are not in the order of the list statement's rows`);
    }
  };

  // One uncounted visit first, so neither side meets a cold disk cache or JIT alone.
  await measureView(session, VIEWS[0], VIEWS[0].windowed ? -1 : expected[VIEWS[0].key], () => bareSelects(session, db));

  console.log(`${ROUNDS} interleaved rounds: each view reloaded once, ${SELECTS} bare selects before each reload`);
  const views = Object.fromEntries(VIEWS.map((view) => [view.key, []]));
  const select = { ms: [] };
  let rows = 0;
  for (let round = 0; round < ROUNDS; round++) {
    // Alternate which view goes first so neither always runs on a warmer machine.
    const order = round % 2 === 0 ? VIEWS : [...VIEWS].reverse();
    const now = await counts();
    for (const view of order) {
      let bare;
      const result = await measureView(session, view, view.windowed ? -1 : now[view.key], async () => {
        bare = await bareSelects(session, db);
      });
      checkOrder(view, result);
      select.ms.push(...bare.ms);
      rows = bare.rows;
      const { ids, ...kept } = result;
      views[view.key].push({ ...kept, first: { ...result.first, ids: undefined, cards: result.first.ids.length } });
      const first = view.progressive
        ? `  first ${String(result.first.ids.length).padStart(4)} cards rendered ${result.first.paintedMs.toFixed(0).padStart(5)} ms`
        : '';
      console.log(
        `  round ${round + 1} ${view.label.padEnd(19)}${first} all in the DOM ${result.inDomMs.toFixed(0).padStart(5)} ms` +
          `  rendered ${result.paintedMs.toFixed(0).padStart(5)} ms  (mounted ${result.mountedMs.toFixed(0)} ms, ` +
          `items loaded ${result.loadedMs?.toFixed(0) ?? '?'} ms)` +
          `   bare select ${bare.ms.map((ms) => ms.toFixed(0)).join('/')} ms`,
      );
    }
  }
  if (rows !== expected.tasks) throw new Error(`the bare select answered ${rows} rows, not ${expected.tasks}`);

  console.log(`profile: ${PROFILE_ROUNDS} rounds of the steps one by one in the idle page`);
  const profile = [];
  await toIdlePage(session);
  for (let round = 0; round < PROFILE_ROUNDS; round++) {
    const now = await counts();
    const result = await session.executeAsync(PROFILE, [db, LIST.query, LIST.values, VIEWS, now]);
    if (!result.ok) throw new Error(`the profile failed: ${result.error}`);
    profile.push(result);
  }
  // The scroll of the whole task list, a few times, after the list is drawn.
  // Above 20,000 items the scroll alone takes minutes; the scaling runs leave it out.
  const scrolls = [];
  if (ITEMS > 20000) return { seeded, expected, views, select, rows, profile, statement, scrolls, load: null };
  console.log('scrolling the task list from top to bottom, 3 times');
  // The machine's load beside the frame rate: the scroll competes with whatever else runs.
  const loadBefore = loadAverage();
  await reloadAt(session, VIEWS[1].hash);
  await waitFor(() => session.execute(ITEMS_LOADED), { timeout: 60000, interval: 20, what: 'the items to load' });
  await sleep(500);
  for (let round = 0; round < 3; round++) {
    const scrolled = await session.executeAsync(SCROLL, [VIEWS[1].list]);
    // Its own time limit is a figure too (far below the goal), not a reason to stop.
    if (!scrolled.ok) {
      console.log(`  the scroll is over its time limit: ${scrolled.error}`);
      scrolls.push({ overLimit: scrolled.error });
      break;
    }
    if (scrolled.lastId !== order.ids.at(-1)) throw new Error(`the scroll ended at ${scrolled.lastId}, not the last card`);
    scrolls.push(scrolled);
    await sleep(300);
  }
  return { seeded, expected, views, select, rows, profile, statement, scrolls, load: { before: loadBefore, after: loadAverage() } };
}

/** The 1, 5 and 15 minute load averages and the processor count, as /proc/loadavg and the system tell them. */
function loadAverage() {
  const [one, five, fifteen] = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).map(Number);
  return { one, five, fifteen, cpus: availableParallelism() };
}

const home = makeHome('qh-bench-items-');
let result;
try {
  result = await withProgram({ home }, run);
} finally {
  rmSync(home, { recursive: true, force: true });
}

const bare = spread(result.select.ms);
const lines = [];
const summary = { select: bare, views: {} };
console.log(
  `\n${result.rows} rows listed, ${(result.profile[0].bytes / 1048576).toFixed(2)} MiB of JSON per answer; ` +
    `medians (lowest–highest) of ${ROUNDS} reloads per view and ${result.select.ms.length} bare selects`,
);
const direct = spread(result.statement.direct.ms);
lines.push(['bare select: the list statement through the bridge', figure(bare), null]);
lines.push(["  the same through SQLite's C API with the C program's JSON", figure(direct), null]);
lines.push(['  bare select against it (what the bridge adds)', figure(bare), vs(bare, direct.median)]);
for (const view of VIEWS) {
  const runs = result.views[view.key];
  const inDom = spread(runs.map((r) => r.inDomMs));
  const painted = spread(runs.map((r) => r.paintedMs));
  const mounted = spread(runs.map((r) => r.mountedMs));
  const afterMount = spread(runs.map((r) => r.inDomMs - r.mountedMs));
  const allRatio = inDom.median / bare.median;
  if (view.progressive) {
    const cards = spread(runs.map((r) => r.first.cards));
    const laidOut = spread(runs.map((r) => r.first.laidOutMs));
    const first = spread(runs.map((r) => r.first.paintedMs));
    const ratio = first.median / bare.median;
    summary.views[view.key] = { first, laidOut, cards, inDom, painted, mounted, afterMount, ratio, allRatio,
      met: ratio <= GOAL };
    lines.push([`${view.label}: reload until its first ${cards.median} cards are rendered`, figure(first), vs(first, bare.median)]);
    lines.push(['  reload until they are in the DOM, layout forced', figure(laidOut), vs(laidOut, bare.median)]);
    lines.push([`  reload until the cards it draws of ${result.expected[view.key]} are in the DOM`, figure(inDom), vs(inDom, bare.median)]);
  } else {
    summary.views[view.key] = { inDom, painted, mounted, afterMount, ratio: allRatio, met: allRatio <= GOAL };
    lines.push([`${view.label}: reload until its list is in the DOM`, figure(inDom), vs(inDom, bare.median)]);
  }
  lines.push(['  reload until the page is mounted', figure(mounted), null]);
  lines.push(['  mounted until the list is in the DOM', figure(afterMount), null]);
  if (runs.every((r) => r.firstInMs != null)) {
    lines.push(["  reload until the store's first window is in", figure(spread(runs.map((r) => r.firstInMs))), null]);
  }
  if (runs.every((r) => r.loadedMs != null)) {
    lines.push(['  reload until the items are loaded', figure(spread(runs.map((r) => r.loadedMs))), null]);
    lines.push(['  items loaded until the list is in the DOM', figure(spread(runs.map((r) => r.inDomMs - r.loadedMs))), null]);
  }
  lines.push(['  reload until the next frame is rendered', figure(painted), vs(painted, bare.median)]);
}
const p = (pick) => spread(result.profile.map(pick));
lines.push([`where the time goes (${PROFILE_ROUNDS} rounds, one step at a time):`, '', null]);
lines.push(['  bare select', figure(p((r) => r.selectMs)), null]);
lines.push(["  the page's JSON.parse of the answer alone", figure(p((r) => r.parseMs)), null]);
const load = p((r) => r.loadMs);
lines.push(["  the store's load (first window, whole select, row conversion, records)", figure(load), null]);
lines.push(["    against the list statement through the C API with the C program's JSON", figure(load), vs(load, direct.median)]);
summary.load = { load, direct, ratio: load.median / direct.median, diff: load.median - direct.median,
  met: load.median / direct.median <= LOAD_GOAL };
lines.push(["  the store's derived lists (today, upcoming)", figure(p((r) => r.derivedMs)), null]);
for (const view of VIEWS) {
  const elements = result.profile[0].renders[view.key].nodes;
  if (view.progressive) {
    const cards = result.profile[0].renders[view.key].first.cards;
    lines.push([`  render alone, ${view.label}: push until its first ${cards} cards are rendered`,
      figure(p((r) => r.renders[view.key].first.paintedMs)), null]);
    lines.push(['    push until they are in the DOM, layout forced', figure(p((r) => r.renders[view.key].first.laidOutMs)), null]);
  }
  lines.push([`  render alone, ${view.label}: push until ${view.progressive ? 'all ' : ''}in the DOM`, figure(p((r) => r.renders[view.key].inDomMs)), null]);
  lines.push([`    then style and layout of its ${elements} elements`, figure(p((r) => r.renders[view.key].layoutMs)), null]);
  lines.push(['    push until the next frame is rendered', figure(p((r) => r.renders[view.key].paintedMs)), null]);
}
const listMs = spread(result.statement.ms);
const baseMs = spread(result.statement.baseMs);
const statementRatio = listMs.median / baseMs.median;
lines.push([`the list statement through SQLite's C API (${result.statement.rows} rows)`, figure(listMs), vs(listMs, baseMs.median)]);
lines.push(['  the same without its reminder subquery', figure(baseMs), null]);
if (result.statement.unindexed) {
  const unindexed = spread(result.statement.unindexed.ms);
  lines.push(['  the list statement without the reminder index (before)', figure(unindexed),
    vs(unindexed, spread(result.statement.unindexed.baseMs).median)]);
}
summary.statement = { list: listMs, base: baseMs, ratio: statementRatio, met: statementRatio <= STATEMENT_GOAL };
const overLimit = result.scrolls.find((r) => r.overLimit);
if (overLimit) {
  lines.push(['task list scrolled top to bottom', `over its time limit (${overLimit.overLimit}), load ${loadText(result.load)}`, null]);
  summary.scroll = { overLimit: overLimit.overLimit, load: result.load, met: false };
} else if (result.scrolls.length > 0) {
  const fps = spread(result.scrolls.map((r) => r.fps));
  const longest = spread(result.scrolls.map((r) => r.longestMs));
  lines.push([`task list scrolled top to bottom, a view's height a frame (${result.scrolls[0].frames} frames)`,
    `${fps.median.toFixed(1)} fps (${fps.min.toFixed(1)}–${fps.max.toFixed(1)}), longest frame ${longest.median.toFixed(1)} ms, ` +
      `load ${loadText(result.load)}`, null]);
  summary.scroll = { fps, longest, load: result.load, met: fps.median >= FPS_GOAL };
}
const width = Math.max(...lines.map(([what]) => what.length));
for (const [what, value, ratio] of lines) {
  console.log(`${what.padEnd(width)}  ${value}${ratio === null ? '' : `  ratio ${ratio.ratio.toFixed(2)} (${signed(ratio.diff)} ms)`}`);
}
for (const view of VIEWS) {
  const { ratio, allRatio, met } = summary.views[view.key];
  const goal = `goal ≤ ${GOAL.toFixed(1)}  met ${met ? 'yes' : 'NO'}`;
  const shown = summary.views[view.key];
  if (view.progressive) {
    console.log(`${view.label.padEnd(19)} first render / bare select ${ratio.toFixed(2)} (${signed(shown.first.median - bare.median)} ms)  ${goal}`);
    console.log(`${view.label.padEnd(19)} all cards drawn / bare select ${allRatio.toFixed(2)} (${signed(shown.inDom.median - bare.median)} ms)`);
  } else {
    console.log(`${view.label.padEnd(19)} whole / bare select ${ratio.toFixed(2)} (${signed(shown.inDom.median - bare.median)} ms)  ${goal}`);
  }
}

console.log(`list statement / without reminder subquery ${statementRatio.toFixed(2)} (${signed(listMs.median - baseMs.median)} ms)  goal ≤ ${STATEMENT_GOAL.toFixed(1)}  met ${summary.statement.met ? 'yes' : 'NO'}`);
console.log(`store's whole load / list statement through the C API with its JSON ${summary.load.ratio.toFixed(2)} ` +
  `(${signed(summary.load.diff)} ms)  goal ≤ ${LOAD_GOAL.toFixed(1)}  met ${summary.load.met ? 'yes' : 'NO'}`);
console.log(`bare select / the C API with its JSON ${(bare.median / direct.median).toFixed(2)} (${signed(bare.median - direct.median)} ms)`);
if (summary.scroll?.overLimit) {
  console.log(`task list scroll over its time limit  goal ≥ ${FPS_GOAL} fps  met NO  (load ${loadText(summary.scroll.load)})`);
} else if (summary.scroll) {
  console.log(`task list scroll ${summary.scroll.fps.median.toFixed(1)} fps  goal ≥ ${FPS_GOAL}  met ${summary.scroll.met ? 'yes' : 'NO'}` +
    `  (load ${loadText(summary.scroll.load)})`);
}

const out = join(here, 'out');
mkdirSync(out, { recursive: true });
const raw = { items: ITEMS, reminders: REMINDERS, rounds: ROUNDS, selects: SELECTS, goal: GOAL, list: LIST,
  expected: result.expected, seedMs: result.seeded.ms, summary, load: result.load, views: result.views, select: result.select,
  profile: result.profile, statement: result.statement, scrolls: result.scrolls };
const name = process.env.QH_BENCH_OUT ?? 'items.json';
writeFileSync(join(out, name), `${JSON.stringify(raw, null, 2)}\n`);
console.log(`raw figures: ${join(out, name)}`);
