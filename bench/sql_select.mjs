// A select of many item rows through the bridge, timed in the page, beside the same query run
// straight through SQLite's C API with its rows written as JSON text directly (bench_sql_direct,
// none of the service's code) on the same database file, in interleaved rounds. Run through bench/data, which provides the display;
// usage: node bench/sql_select.mjs PROGRAM SQL_DIRECT
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { median, milliseconds, spread } from './stats.mjs';

const [programPath, directPath] = process.argv.slice(2).map((path) => resolve(path));
if (!programPath || !directPath) {
  console.error('usage: node bench/sql_select.mjs PROGRAM SQL_DIRECT');
  process.exit(2);
}
for (const path of [programPath, directPath]) {
  if (!existsSync(path)) {
    console.error(`no such program: ${path}`);
    process.exit(2);
  }
}

const ROWS = Number(process.env.QH_BENCH_ROWS ?? 10000);
const REPS = Number(process.env.QH_BENCH_REPS ?? 7);
const ROUNDS = Number(process.env.QH_BENCH_ROUNDS ?? 3);
const ROWS_PER_INSERT = Number(process.env.QH_BENCH_ROWS_PER_INSERT ?? 500);
const QUERY = 'SELECT * FROM items ORDER BY start_at';
// The answer's keys come in the table's column order.
const COLUMNS = ['id', 'item_type', 'title', 'notes', 'start_at', 'end_at', 'due_at', 'all_day', 'timezone', 'priority',
  'status', 'recurrence_rule', 'completed_at', 'created_at', 'updated_at'];
const GOAL = 2;
// USER_HZ of /proc/PID/stat.
const CLOCK_TICKS = 100;

process.env.QH_BINARY = programPath;
const { Driver, homeEnv, makeHome, startBus, waitFor } = await import('../e2e/support/webdriver.mjs');

// ---- /proc ------------------------------------------------------------------------------------

function statFields(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  // The command name may hold spaces and parentheses; the fields after the last ")" do not.
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

// The program WebKitWebDriver started: a child of the driver named after the binary.
function programPid(driverPid) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (Number(statFields(entry)[1]) !== driverPid) continue;
      if (readFileSync(`/proc/${entry}/comm`, 'utf8').trim() === 'quillharbor') return Number(entry);
    } catch {
      // Gone meanwhile.
    }
  }
  return null;
}

function cpuMs(pid) {
  if (!pid) return NaN;
  try {
    const fields = statFields(pid);
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / CLOCK_TICKS;
  } catch {
    return NaN;
  }
}

// ---- in the page ------------------------------------------------------------------------------

// Item rows as the page writes them (times in integer milliseconds, flags 0/1), from a fixed
// seed, sent in multi-row inserts inside one transaction. `columns` is COLUMNS: row() yields
// the values in that order.
const SEED = `
  const [db, rows, perInsert, columns, done] = arguments;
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
  const titles = ['写周报', '团队例会', 'Review the release notes', '买菜', '牙医复诊', 'Call the landlord',
    '整理读书笔记', 'Quarterly planning', '健身', '给妈妈打电话'];
  const notes = ['记得带上上周的数据和图表。', 'Bring the printed agenda and the budget sheet.',
    '提前十分钟出发，路上可能堵车。', 'Follow up with the design team about the icons.'];
  const base = Date.UTC(2025, 0, 1);
  function row(i) {
    const event = random() < 0.6;
    const start = base + Math.floor(random() * 365 * 24 * 60) * 60000;
    const status = pick(['pending', 'pending', 'pending', 'completed', 'cancelled']);
    const created = start - Math.floor(random() * 30 * 24 * 60) * 60000;
    return [
      hex(8) + '-' + hex(4) + '-4' + hex(3) + '-a' + hex(3) + '-' + hex(12),
      event ? 'event' : 'task',
      pick(titles) + ' ' + (i + 1),
      random() < 0.4 ? null : pick(notes),
      start,
      event ? start + 3600000 : null,
      event ? null : start + 86400000,
      random() < 0.1 ? 1 : 0,
      'Asia/Shanghai',
      pick(['low', 'medium', 'medium', 'high']),
      status,
      random() < 0.1 ? 'FREQ=WEEKLY;BYDAY=MO' : null,
      status === 'completed' ? start + 1800000 : null,
      created,
      created + 60000,
    ];
  }
  (async () => {
    const began = performance.now();
    await bridge.invoke('plugin:sql|execute', { db, query: 'BEGIN IMMEDIATE', values: [] });
    try {
      for (let first = 0; first < rows; first += perInsert) {
        const count = Math.min(perInsert, rows - first);
        const values = [];
        const groups = [];
        for (let i = 0; i < count; i++) {
          const slots = columns.map((_, k) => '$' + (values.length + k + 1));
          values.push(...row(first + i));
          groups.push('(' + slots.join(', ') + ')');
        }
        const query = 'INSERT INTO items (' + columns.join(', ') + ') VALUES ' + groups.join(', ');
        await bridge.invoke('plugin:sql|execute', { db, query, values });
      }
      await bridge.invoke('plugin:sql|execute', { db, query: 'COMMIT', values: [] });
    } catch (error) {
      await bridge.invoke('plugin:sql|execute', { db, query: 'ROLLBACK', values: [] }).catch(() => {});
      throw error;
    }
    const [{ count }] = await bridge.invoke('plugin:sql|select', { db, query: 'SELECT count(*) AS count FROM items', values: [] });
    done({ ok: true, ms: performance.now() - began, count });
  })().catch((error) => done({ ok: false, error: String(error) }));`;

// One uncounted call, then the timed ones. The JSON text of one answer is parsed again on its
// own afterwards, to tell the page's share of the time from the rest.
const SELECT = `
  const [db, query, reps, done] = arguments;
  const bridge = window.__QUILLHARBOR__;
  (async () => {
    let rows = await bridge.invoke('plugin:sql|select', { db, query, values: [] });
    const ms = [];
    for (let i = 0; i < reps; i++) {
      const began = performance.now();
      rows = await bridge.invoke('plugin:sql|select', { db, query, values: [] });
      ms.push(performance.now() - began);
    }
    const text = JSON.stringify({ ok: true, value: rows });
    const parseMs = [];
    for (let i = 0; i < reps; i++) {
      const began = performance.now();
      JSON.parse(text);
      parseMs.push(performance.now() - began);
    }
    done({ ok: true, ms, parseMs, rows: rows.length, keys: Object.keys(rows[0] ?? {}) });
  })().catch((error) => done({ ok: false, error: String(error) }));`;

// ---- the run --------------------------------------------------------------------------------

const figure = milliseconds;

async function run() {
  const home = makeHome('qh-bench-sql-');
  const bus = await startBus();
  const driver = await Driver.start(homeEnv(home, { DBUS_SESSION_BUS_ADDRESS: bus.address }));
  let session;
  try {
    session = await driver.newSession();
    await session.waitMounted();
    await session.setTimeouts({ script: 600000 });
    // Without the pid only the CPU figure is missing.
    const pid = await waitFor(() => programPid(driver.child.pid), { timeout: 5000, interval: 50 }).catch(() => null);

    const status = await session.invoke('get_data_directory', {});
    if (!status.ok) throw new Error(`get_data_directory failed: ${status.error}`);
    const db = status.value.databaseUrl;
    const file = db.slice('sqlite:'.length);
    const loaded = await session.invoke('plugin:sql|load', { db });
    if (!loaded.ok) throw new Error(`plugin:sql|load failed: ${loaded.error}`);

    const seeded = await session.executeAsync(SEED, [db, ROWS, ROWS_PER_INSERT, COLUMNS]);
    if (!seeded.ok) throw new Error(`seeding failed: ${seeded.error}`);
    if (seeded.count < ROWS) throw new Error(`seeding left ${seeded.count} rows, not ${ROWS}`);
    console.log(
      `seeded ${ROWS} item rows through the bridge in ${seeded.ms.toFixed(0)} ms ` +
        `(one transaction, ${Math.ceil(ROWS / ROWS_PER_INSERT)} inserts of ${ROWS_PER_INSERT} rows); ` +
        `the table holds ${seeded.count}`,
    );
    console.log(`${ROUNDS} interleaved rounds of ${REPS} timed selects on each side, one uncounted call first`);

    const page = { ms: [], parseMs: [], coreCpuMs: [] };
    const direct = { ms: [], queryMs: [], dumpMs: [] };
    let bytes = 0;
    for (let round = 0; round < ROUNDS; round++) {
      // Alternate which side goes first so neither always runs on a warmer machine.
      const sides = round % 2 === 0 ? ['page', 'direct'] : ['direct', 'page'];
      for (const side of sides) {
        if (side === 'page') {
          const cpuBefore = cpuMs(pid);
          const result = await session.executeAsync(SELECT, [db, QUERY, REPS]);
          const cpu = cpuMs(pid) - cpuBefore;
          if (!result.ok) throw new Error(`select through the bridge failed: ${result.error}`);
          if (result.rows !== seeded.count) throw new Error(`the bridge answered ${result.rows} rows`);
          if (result.keys.join() !== COLUMNS.join()) throw new Error(`rows came with the keys ${result.keys.join()}`);
          page.ms.push(...result.ms);
          page.parseMs.push(...result.parseMs);
          // The uncounted call is in the CPU figure too.
          page.coreCpuMs.push(cpu / (REPS + 1));
          console.log(`  round ${round + 1} bridge  median ${median(result.ms).toFixed(1).padStart(6)} ms`);
        } else {
          const answer = JSON.parse(execFileSync(directPath, [file, String(REPS), QUERY], { encoding: 'utf8' }));
          if (answer.rows !== seeded.count) throw new Error(`bench_sql_direct read ${answer.rows} rows`);
          direct.ms.push(...answer.ms);
          direct.queryMs.push(...answer.queryMs);
          direct.dumpMs.push(...answer.dumpMs);
          bytes = answer.bytes;
          console.log(`  round ${round + 1} direct  median ${median(answer.ms).toFixed(1).padStart(6)} ms`);
        }
      }
    }
    return { page, direct, bytes, rows: seeded.count, seedMs: seeded.ms };
  } finally {
    if (session) await session.end();
    await driver.stop();
    bus.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

const result = await run();
const p = spread(result.page.ms);
const d = spread(result.direct.ms);
const ratio = p.median / d.median;
const met = ratio <= GOAL;

console.log(`\n${result.rows} rows, ${(result.bytes / 1048576).toFixed(2)} MiB of JSON per answer; ` +
  `medians of ${ROUNDS * REPS} selects (lowest–highest)`);
const rows = [
  ['select through the bridge, in the page', figure(p)],
  ['  core process CPU per call', `${median(result.page.coreCpuMs).toFixed(1)} ms`],
  ["  the page's JSON.parse of the answer", figure(spread(result.page.parseMs))],
  ['select straight through SQLite\'s C API, JSON written directly', figure(d)],
  ['  stepping the rows and writing them', figure(spread(result.direct.queryMs))],
  ['  closing the envelope', figure(spread(result.direct.dumpMs))],
];
const width = Math.max(...rows.map(([what]) => what.length));
for (const [what, value] of rows) console.log(`${what.padEnd(width)}  ${value}`);
console.log(`ratio ${ratio.toFixed(2)}  goal ≤ ${GOAL.toFixed(1)}  met ${met ? 'yes' : 'NO'}`);

const out = join(dirname(fileURLToPath(import.meta.url)), 'out');
mkdirSync(out, { recursive: true });
const raw = { rows: result.rows, reps: REPS, rounds: ROUNDS, query: QUERY, bytes: result.bytes, goal: GOAL, ratio,
  met, page: result.page, direct: result.direct, seedMs: result.seedMs };
writeFileSync(join(out, 'sql_select.json'), `${JSON.stringify(raw, null, 2)}\n`);
console.log(`raw figures: ${join(out, 'sql_select.json')}`);
