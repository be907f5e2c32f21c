// Start-up, memory and bridge round trip of the program beside a bare WebKitGTK window
// (bench_bare_window), in interleaved rounds. Run through bench/startup, which provides the
// display; usage: node bench/startup.mjs PROGRAM BARE_WINDOW
import {
  chmodSync,
  closeSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { median, spread } from './stats.mjs';

const [programPath, barePath] = process.argv.slice(2).map((path) => resolve(path));
if (!programPath || !barePath) {
  console.error('usage: node bench/startup.mjs PROGRAM BARE_WINDOW');
  process.exit(2);
}
for (const path of [programPath, barePath]) {
  if (!existsSync(path)) {
    console.error(`no such program: ${path}`);
    process.exit(2);
  }
}

const ROUNDS = Number(process.env.QH_BENCH_ROUNDS ?? 11);
const CALLS = Number(process.env.QH_BENCH_CALLS ?? 10000);
const IDLE_MS = 3000;
// QH_BENCH_COMPOSITED_BARE=1 lets the bare window keep WebKit's composited drawing where the
// program paints directly (no GPU), to show what that choice saves.
const COMPOSITED_BARE = process.env.QH_BENCH_COMPOSITED_BARE === '1';
const GOALS = { startup: 1.1, memory: 1.15, roundTrip: 1.2, coreCpu: 1.2 };
// USER_HZ of /proc/PID/stat; 100 on every Linux port the program builds for.
const CLOCK_TICKS = 100;

const work = mkdtempSync(join(tmpdir(), 'qh-bench-'));

// WebKitWebDriver starts the binary itself; the wrapper notes the wall time and its own pid
// (which exec keeps) just before the program replaces it.
function wrapper(name, target, extra = '') {
  const path = join(work, `${name}.sh`);
  writeFileSync(
    path,
    `#!/bin/sh\necho "$$ $(date +%s%N)" > "$QH_BENCH_EXEC_FILE"\nexec '${target.replaceAll("'", "'\\''")}' "$@"${extra}\n`,
  );
  chmodSync(path, 0o755);
  return path;
}

const kinds = [
  { key: 'program', label: 'quillharbor', wrapper: wrapper('program', programPath), command: 'plugin:app|version' },
  { key: 'bare', label: 'bare window', wrapper: wrapper('bare', barePath, COMPOSITED_BARE ? ' --composited' : ''), command: 'plugin:app|version' },
];

// The program again with 10,000 items in its data folder: its idle memory is reported beside
// the others (no goal; the items are loaded at start).
const WITH_ITEMS = Number(process.env.QH_BENCH_IDLE_ITEMS ?? 10000);
if (WITH_ITEMS > 0) {
  kinds.push({ key: 'items', label: `with ${WITH_ITEMS} items`, wrapper: kinds[0].wrapper, command: 'plugin:app|version' });
}

// QH_BENCH_BEFORE names an earlier build of the program, run in the same interleaved rounds, so a
// change is judged beside what it replaces on the same machine at the same time.
const BEFORE = process.env.QH_BENCH_BEFORE ? resolve(process.env.QH_BENCH_BEFORE) : null;
if (BEFORE) {
  if (!existsSync(BEFORE)) {
    console.error(`no such program: ${BEFORE}`);
    process.exit(2);
  }
  kinds.push({ key: 'before', label: 'earlier build', wrapper: wrapper('before', BEFORE), command: 'plugin:app|version' });
}

// webdriver.mjs reads the program under test when it loads.
process.env.QH_BINARY = kinds[0].wrapper;
const { Driver, homeEnv, makeHome, sleep, startBus, waitFor, withProgram } = await import('../e2e/support/webdriver.mjs');

for (const kind of kinds) kind.home = makeHome(`qh-bench-${kind.key}-`);

// Items as the page writes them, in multi-row inserts of one transaction.
async function seedItems(home, count) {
  await withProgram({ home }, async (session) => {
    const status = await session.invoke('get_data_directory', {});
    if (!status.ok) throw new Error(`get_data_directory failed: ${status.error}`);
    const db = status.value.databaseUrl;
    const loaded = await session.invoke('plugin:sql|load', { db });
    if (!loaded.ok) throw new Error(`plugin:sql|load failed: ${loaded.error}`);
    const day = 86400000;
    const now = Date.now();
    await session.invoke('plugin:sql|execute', { db, query: 'BEGIN IMMEDIATE', values: [] });
    for (let first = 0; first < count; first += 100) {
      const values = [];
      const groups = [];
      for (let i = first; i < Math.min(count, first + 100); i++) {
        const base = values.length;
        groups.push(`($${base + 1}, 'task', $${base + 2}, $${base + 3}, $${base + 4}, 'Asia/Shanghai', $${base + 5}, $${base + 5})`);
        values.push(`item-${i}`, `事项 ${i + 1}`, i % 3 === 0 ? '记得带上上周的数据和图表。' : null,
          now + ((i % 120) - 60) * day, now);
      }
      const done = await session.invoke('plugin:sql|execute', { db, values,
        query: 'INSERT INTO items (id, item_type, title, notes, start_at, timezone, created_at, updated_at) VALUES ' +
          groups.join(', ') });
      if (!done.ok) throw new Error(`seeding failed: ${done.error}`);
    }
    await session.invoke('plugin:sql|execute', { db, query: 'COMMIT', values: [] });
  });
}
const itemsKind = kinds.find((kind) => kind.key === 'items');
if (itemsKind) await seedItems(itemsKind.home, WITH_ITEMS);

// ---- /proc ------------------------------------------------------------------------------------

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name may hold spaces and parentheses; the fields after the last ")" do not.
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
}

function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const parent = parentOf(entry);
    if (parent === null) continue;
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  const tree = [];
  const pending = [root];
  while (pending.length > 0) {
    const pid = pending.pop();
    if (!existsSync(`/proc/${pid}`)) continue;
    tree.push(pid);
    pending.push(...(children.get(pid) ?? []));
  }
  return tree;
}

function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// Pss shares each page among all the processes mapping it, also those outside the tree, so it
// moves with whatever else runs on the machine (another WebKit program halves the share of
// the WebKit library). Rss counts a library once per process. The figure the goal is judged on
// counts every resident page of the tree once, by its frame number, whoever else maps it.
const PAGE = 4096;
const pagemapBuffer = Buffer.alloc(1 << 20);
const pagemapWords = new Uint32Array(pagemapBuffer.buffer, pagemapBuffer.byteOffset, pagemapBuffer.length / 4);

function residentRanges(pid) {
  const ranges = [];
  let current = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
    if (head) {
      current = [parseInt(head[1], 16) / PAGE, parseInt(head[2], 16) / PAGE];
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss && current && Number(rss[1]) > 0) ranges.push(current);
  }
  return ranges;
}

function addFrames(pid, frames) {
  let fd;
  try {
    const ranges = residentRanges(pid);
    fd = openSync(`/proc/${pid}/pagemap`, 'r');
    for (const [start, end] of ranges) {
      for (let page = start; page < end; ) {
        const count = Math.min(end - page, pagemapBuffer.length / 8);
        const got = readSync(fd, pagemapBuffer, 0, count * 8, page * 8) / 8;
        for (let i = 0; i < got; i++) {
          const high = pagemapWords[2 * i + 1];
          // Bit 63: present; bits 0-54: the frame number.
          if (high & 0x80000000) frames.add((high & 0x7fffff) * 2 ** 32 + pagemapWords[2 * i]);
        }
        page += count;
      }
    }
  } catch {
    // The process ended meanwhile.
  } finally {
    if (fd !== undefined) closeSync(fd);
  }
}

function memoryOf(pids) {
  let pss = 0;
  let rss = 0;
  const frames = new Set();
  const parts = [];
  for (const pid of pids) {
    let text;
    try {
      text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    } catch {
      continue;
    }
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    pss += field('Pss');
    rss += field('Rss');
    addFrames(pid, frames);
    const part = { pid, name: commandName(pid), pssKiB: field('Pss'), rssKiB: field('Rss') };
    parts.push({ ...part, anonKiB: field('Anonymous') });
  }
  // Without CAP_SYS_ADMIN the kernel shows every frame number as 0; then only Pss is left.
  const uniqueKiB = frames.has(0) ? NaN : (frames.size * PAGE) / 1024;
  return { uniqueKiB, pssKiB: pss, rssKiB: rss, parts };
}

// When a process started, in milliseconds since boot, to the clock tick.
function startedMs(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]) * 1000) / CLOCK_TICKS;
  } catch {
    return NaN;
  }
}

// User and system time of one process, all its threads, in milliseconds.
function cpuMs(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / CLOCK_TICKS;
  } catch {
    return NaN;
  }
}

// ---- one round ------------------------------------------------------------------------------

const MOUNTED = `
  const root = document.documentElement;
  if (!root || root.dataset.appMounted !== 'true') return null;
  const mark = performance.getEntriesByName('quillharbor:mounted')[0];
  const navigation = performance.getEntriesByType('navigation')[0];
  return {
    origin: performance.timeOrigin,
    start: mark ? mark.startTime : null,
    html: navigation && navigation.responseEnd > 0 ? navigation.responseEnd : null,
  };`;

const ROUND_TRIP = `
  const [name, args, calls, done] = arguments;
  const bridge = window.__QUILLHARBOR__;
  (async () => {
    const first = await bridge.invoke(name, args);
    const began = performance.now();
    for (let i = 0; i < calls; i++) await bridge.invoke(name, args);
    done({ ok: true, ms: performance.now() - began, first });
  })().catch((error) => done({ ok: false, error: String(error) }));`;

async function round(kind) {
  const bus = await startBus();
  const execFile = join(work, `${kind.key}.exec`);
  rmSync(execFile, { force: true });
  const driver = await Driver.start(
    homeEnv(kind.home, { DBUS_SESSION_BUS_ADDRESS: bus.address, QH_BENCH_EXEC_FILE: execFile }),
  );
  let session;
  let pid;
  try {
    const requested = Date.now();
    session = await driver.newSession([], { program: kind.wrapper });
    const [pidText, nanos] = readFileSync(execFile, 'utf8').trim().split(' ');
    pid = Number(pidText);
    const execMs = Number(BigInt(nanos) / 1000n) / 1000;

    const mounted = await waitFor(() => session.execute(MOUNTED), { timeout: 30000, interval: 20, what: 'the mount' });
    if (mounted.start === null) {
      throw new Error(
        `${kind.label}: the page mounted without a "quillharbor:mounted" performance mark (a stale page build?)`,
      );
    }
    const mountedMs = mounted.origin + mounted.start;

    await sleep(Math.max(0, mountedMs + IDLE_MS - Date.now()));
    const tree = processTree(pid);
    const memory = memoryOf(tree);
    const webProcess = tree.find((each) => commandName(each).startsWith('WebKitWebProc'));

    await session.setTimeouts({ script: 600000 });
    const cpuBefore = cpuMs(pid);
    const trip = await session.executeAsync(ROUND_TRIP, [kind.command, {}, CALLS]);
    const coreCpuMs = cpuMs(pid) - cpuBefore;
    if (!trip.ok) throw new Error(`${kind.label}: ${kind.command} failed: ${trip.error}`);
    // A real data command, which leaves the main thread for the connection's own: the bare
    // window echoes the same message.
    let db = 'sqlite:/nowhere/quillharbor.db';
    if (kind.key !== 'bare') {
      const status = await session.invoke('get_data_directory', {});
      if (!status.ok) throw new Error(`get_data_directory failed: ${status.error}`);
      db = status.value.databaseUrl;
      const loaded = await session.invoke('plugin:sql|load', { db });
      if (!loaded.ok) throw new Error(`plugin:sql|load failed: ${loaded.error}`);
    }
    // The core's CPU around this loop alone: each loop's row shows its own.
    const sqlCpuBefore = cpuMs(pid);
    // The page's side of the same loop: the web process's CPU, where the bridge's script runs.
    const sqlWebCpuBefore = webProcess ? cpuMs(webProcess) : NaN;
    const sqlTrip = await session.executeAsync(ROUND_TRIP, ['plugin:sql|select', { db, query: 'SELECT 1', values: [] }, CALLS]);
    const sqlCoreCpuMs = cpuMs(pid) - sqlCpuBefore;
    const sqlWebCpuMs = webProcess ? cpuMs(webProcess) - sqlWebCpuBefore : NaN;
    if (!sqlTrip.ok) throw new Error(`${kind.label}: plugin:sql|select failed: ${sqlTrip.error}`);

    return {
      startupMs: mountedMs - execMs,
      // Where the time went: the core and WebKit until the page's navigation begins, then the page.
      toNavigationMs: mounted.origin - execMs,
      toWebProcessMs: webProcess ? startedMs(webProcess) - startedMs(pid) : NaN,
      pageMs: mounted.start,
      // The web process's launch delays the document on both sides; after it, the page's own work.
      toHtmlMs: mounted.html ?? NaN,
      afterHtmlMs: mounted.html === null ? NaN : mounted.start - mounted.html,
      driverMs: execMs - requested,
      memory,
      roundTripMs: trip.ms,
      sqlTripMs: sqlTrip.ms,
      coreCpuMs,
      sqlCoreCpuMs,
      sqlWebCpuMs,
      first: trip.first,
    };
  } finally {
    if (session) await session.end();
    await driver.stop();
    if (pid) await reap(pid);
    bus.stop();
  }
}

// WebKitWebDriver ends its browser when the session goes; should it not, end what we started.
async function reap(pid) {
  const tree = processTree(pid);
  try {
    await waitFor(() => tree.every((each) => !existsSync(`/proc/${each}`)), { timeout: 5000, interval: 50 });
  } catch {
    for (const each of tree) {
      try {
        process.kill(each, 'SIGKILL');
      } catch {
        // Already gone.
      }
    }
  }
}

// ---- the run --------------------------------------------------------------------------------

// The machine is shared: its load stands beside the figures it sways.
const machineLoad = () => loadavg().map((each) => each.toFixed(2)).join(', ') + ' (1, 5, 15 min)';

const results = Object.fromEntries(kinds.map((kind) => [kind.key, []]));
try {
  console.log(
    COMPOSITED_BARE
      ? 'the bare window draws composited (WebKit\'s default); the program as it chooses'
      : 'both sides draw the same way (directly where the machine has no GPU render node)',
  );
  console.log(`warming up (one uncounted round of each), then ${ROUNDS} interleaved rounds, ${CALLS} calls each`);
  console.log(`machine load at the start: ${machineLoad()}`);
  for (const kind of kinds) await round(kind);
  for (let i = 0; i < ROUNDS; i++) {
    // Alternate which one goes first so neither always starts on a warmer machine.
    const order = i % 2 === 0 ? kinds : [...kinds].reverse();
    for (const kind of order) {
      const result = await round(kind);
      results[kind.key].push(result);
      console.log(
        `  round ${i + 1} ${kind.label.padEnd(15)} start-up ${result.startupMs.toFixed(1).padStart(7)} ms` +
          `  resident ${(result.memory.uniqueKiB / 1024).toFixed(1).padStart(6)} MiB` +
          `  Pss ${(result.memory.pssKiB / 1024).toFixed(1).padStart(6)} MiB` +
          `  ${CALLS} calls ${result.roundTripMs.toFixed(0).padStart(6)} ms` +
          `  ${CALLS} selects ${result.sqlTripMs.toFixed(0).padStart(6)} ms` +
          `  core ${((result.sqlCoreCpuMs * 1000) / CALLS).toFixed(0).padStart(4)} µs/select` +
          `  web process ${((result.sqlWebCpuMs * 1000) / CALLS).toFixed(0).padStart(4)} µs/select`,
      );
    }
    // Against the bare window of the same round.
    const bare = results.bare[i];
    for (const kind of kinds.filter((each) => each.key !== 'bare')) {
      const mine = results[kind.key][i];
      const memory = (result) => (Number.isNaN(result.memory.uniqueKiB) ? result.memory.pssKiB : result.memory.uniqueKiB) / 1024;
      const sign = (value) => `${value >= 0 ? '+' : ''}${value.toFixed(1)}`;
      console.log(
        `    ${kind.label.padEnd(15)} against the bare window: start-up ${(mine.startupMs / bare.startupMs).toFixed(2)}×` +
          ` (${sign(mine.startupMs - bare.startupMs)} ms), memory ${(memory(mine) / memory(bare)).toFixed(2)}×` +
          ` (${sign(memory(mine) - memory(bare))} MiB)`,
      );
    }
  }
} finally {
  for (const path of [work, ...kinds.map((kind) => kind.home)]) rmSync(path, { recursive: true, force: true });
}

const summary = {};
for (const kind of kinds) {
  const runs = results[kind.key];
  summary[kind.key] = {
    startupMs: spread(runs.map((r) => r.startupMs)),
    toNavigationMs: spread(runs.map((r) => r.toNavigationMs)),
    toWebProcessMs: spread(runs.map((r) => r.toWebProcessMs)),
    pageMs: spread(runs.map((r) => r.pageMs)),
    toHtmlMs: spread(runs.map((r) => r.toHtmlMs)),
    afterHtmlMs: spread(runs.map((r) => r.afterHtmlMs)),
    driverMs: spread(runs.map((r) => r.driverMs)),
    residentMiB: spread(runs.map((r) => r.memory.uniqueKiB / 1024)),
    pssMiB: spread(runs.map((r) => r.memory.pssKiB / 1024)),
    rssMiB: spread(runs.map((r) => r.memory.rssKiB / 1024)),
    roundTripMs: spread(runs.map((r) => r.roundTripMs)),
    sqlTripMs: spread(runs.map((r) => r.sqlTripMs)),
    coreCpuUs: spread(runs.map((r) => (r.coreCpuMs * 1000) / CALLS)),
    sqlCoreCpuUs: spread(runs.map((r) => (r.sqlCoreCpuMs * 1000) / CALLS)),
    processes: runs[runs.length - 1].memory.parts,
  };
}

const p = summary.program;
const b = summary.bare;
const figure = (value, digits, unit) =>
  `${value.median.toFixed(digits)} ${unit} (${value.min.toFixed(digits)}–${value.max.toFixed(digits)})`;
const perCall = (value) => `${((value.median * 1000) / CALLS).toFixed(0)} µs/call`;
const framesHidden = Number.isNaN(p.residentMiB.median) || Number.isNaN(b.residentMiB.median);
if (framesHidden) console.log('\n(frame numbers are hidden from this user: memory is judged on Pss; run as root for more)');
const rows = [
  ['start-up, exec to mounted', figure(p.startupMs, 0, 'ms'), figure(b.startupMs, 0, 'ms'), p.startupMs, b.startupMs,
    GOALS.startup],
  ['  exec to web process start', figure(p.toWebProcessMs, 0, 'ms'), figure(b.toWebProcessMs, 0, 'ms'),
    p.toWebProcessMs, b.toWebProcessMs, null],
  ['  exec to navigation start', figure(p.toNavigationMs, 0, 'ms'), figure(b.toNavigationMs, 0, 'ms'),
    p.toNavigationMs, b.toNavigationMs, null],
  ['  navigation start to mounted', figure(p.pageMs, 0, 'ms'), figure(b.pageMs, 0, 'ms'), p.pageMs, b.pageMs, null],
  ['    navigation start to the HTML\'s end', figure(p.toHtmlMs, 0, 'ms'), figure(b.toHtmlMs, 0, 'ms'), p.toHtmlMs,
    b.toHtmlMs, null],
  ['    the HTML\'s end to mounted', figure(p.afterHtmlMs, 0, 'ms'), figure(b.afterHtmlMs, 0, 'ms'), p.afterHtmlMs,
    b.afterHtmlMs, null],
  ['memory, resident pages of the tree', figure(p.residentMiB, 1, 'MiB'), figure(b.residentMiB, 1, 'MiB'),
    p.residentMiB, b.residentMiB, framesHidden ? null : GOALS.memory],
  [framesHidden ? 'memory, Pss sum of the tree' : '  its Pss sum, for reference', figure(p.pssMiB, 1, 'MiB'),
    figure(b.pssMiB, 1, 'MiB'), p.pssMiB, b.pssMiB, framesHidden ? GOALS.memory : null],
  [
    `round trip, ${CALLS} calls`,
    `${figure(p.roundTripMs, 0, 'ms')} ${perCall(p.roundTripMs)}`,
    `${figure(b.roundTripMs, 0, 'ms')} ${perCall(b.roundTripMs)}`,
    p.roundTripMs,
    b.roundTripMs,
    GOALS.roundTrip,
  ],
  ['  core process CPU per call', figure(p.coreCpuUs, 0, 'µs'), figure(b.coreCpuUs, 0, 'µs'), p.coreCpuUs,
    b.coreCpuUs, null],
  [
    `round trip, ${CALLS} plugin:sql|select "SELECT 1"`,
    `${figure(p.sqlTripMs, 0, 'ms')} ${perCall(p.sqlTripMs)}`,
    `${figure(b.sqlTripMs, 0, 'ms')} ${perCall(b.sqlTripMs)}`,
    p.sqlTripMs,
    b.sqlTripMs,
    GOALS.roundTrip,
  ],
  ['  core process CPU per call', figure(p.sqlCoreCpuUs, 0, 'µs'), figure(b.sqlCoreCpuUs, 0, 'µs'), p.sqlCoreCpuUs,
    b.sqlCoreCpuUs, GOALS.coreCpu],
];

const width = (column) => Math.max(...rows.map((row) => row[column].length));
const [w0, w1, w2] = [width(0), Math.max(width(1), 11), Math.max(width(2), 11)];
console.log(`\nmedians of ${ROUNDS} rounds (lowest–highest); machine load at the end: ${machineLoad()}`);
console.log(`${''.padEnd(w0)}  ${'quillharbor'.padEnd(w1)}  ${'bare window'.padEnd(w2)}  ratio  difference  goal    met`);
for (const [what, program, bare, mine, theirs, goal] of rows) {
  const ratio = mine.median / theirs.median;
  const unit = program.split(' ')[1];
  const difference = `${mine.median >= theirs.median ? '+' : ''}${(mine.median - theirs.median).toFixed(1)} ${unit}`;
  console.log(
    `${what.padEnd(w0)}  ${program.padEnd(w1)}  ${bare.padEnd(w2)}  ${ratio.toFixed(2).padStart(5)}  ${difference.padStart(10)}` +
      (goal === null ? '' : `  ≤ ${goal.toFixed(2)}  ${ratio <= goal ? 'yes' : 'NO'}`),
  );
}
console.log(
  `(Rss sum, which counts shared pages once per process: ${p.rssMiB.median.toFixed(1)} MiB vs ` +
    `${b.rssMiB.median.toFixed(1)} MiB; WebKitWebDriver takes ${p.driverMs.median.toFixed(0)} / ` +
    `${b.driverMs.median.toFixed(0)} ms from the session request ` +
    'to the exec, which is not counted)',
);
if (summary.before) {
  const e = summary.before;
  const memory = framesHidden ? e.pssMiB : e.residentMiB;
  const mine = framesHidden ? p.pssMiB : p.residentMiB;
  const bareMemory = framesHidden ? b.pssMiB : b.residentMiB;
  console.log(
    `earlier build: start-up ${figure(e.startupMs, 0, 'ms')} (${(e.startupMs.median / b.startupMs.median).toFixed(2)}× the bare ` +
      `window; this build ${(p.startupMs.median - e.startupMs.median >= 0 ? '+' : '')}${(p.startupMs.median - e.startupMs.median).toFixed(1)} ms), ` +
      `navigation start to mounted ${figure(e.pageMs, 0, 'ms')} (the HTML's end to mounted ${figure(e.afterHtmlMs, 0, 'ms')}), ` +
      `memory ${figure(memory, 1, 'MiB')} (${(memory.median / bareMemory.median).toFixed(2)}×; this build ` +
      `${(mine.median - memory.median >= 0 ? '+' : '')}${(mine.median - memory.median).toFixed(1)} MiB)`,
  );
  // The round trips of both builds, each against the bare window of the same rounds.
  const against = (what, earlier, mine, bare, unit) =>
    `${what} ${figure(earlier, 0, unit)} (${(earlier.median / bare.median).toFixed(2)}×; this build ` +
    `${figure(mine, 0, unit)}, ${(mine.median / bare.median).toFixed(2)}×)`;
  console.log(
    `earlier build: ${against(`${CALLS} calls`, e.roundTripMs, p.roundTripMs, b.roundTripMs, 'ms')}, ` +
      `${against('core CPU per call', e.coreCpuUs, p.coreCpuUs, b.coreCpuUs, 'µs')}`,
  );
  console.log(
    `earlier build: ${against(`${CALLS} selects`, e.sqlTripMs, p.sqlTripMs, b.sqlTripMs, 'ms')}, ` +
      `${against('core CPU per select', e.sqlCoreCpuUs, p.sqlCoreCpuUs, b.sqlCoreCpuUs, 'µs')}`,
  );
}
if (summary.items) {
  const i = summary.items;
  const memory = framesHidden ? i.pssMiB : i.residentMiB;
  const mine = framesHidden ? p.pssMiB : p.residentMiB;
  console.log(
    `idle memory with ${WITH_ITEMS} items: ${figure(memory, 1, 'MiB')} (+${(memory.median - mine.median).toFixed(1)} MiB ` +
      `over the empty program), start-up ${figure(i.startupMs, 0, 'ms')}`,
  );
}
for (const kind of kinds) {
  const mib = (kib) => (kib / 1024).toFixed(1);
  const parts = summary[kind.key].processes.map((part) => `${part.name} ${mib(part.pssKiB)}/${mib(part.anonKiB)}`);
  console.log(`${kind.label} processes, Pss/anonymous MiB in the last round: ${parts.join(', ')}`);
}

const out = join(dirname(fileURLToPath(import.meta.url)), 'out');
mkdirSync(out, { recursive: true });
const raw = { rounds: ROUNDS, calls: CALLS, goals: GOALS, summary, results };
writeFileSync(join(out, 'startup.json'), `${JSON.stringify(raw, null, 2)}\n`);
console.log(`raw figures: ${join(out, 'startup.json')}`);
