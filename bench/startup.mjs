// Start-up, memory and bridge round trip of the program beside a bare WebKitGTK window
// (bench_bare_window), in interleaved rounds. Run through bench/startup, which provides the
// display; usage: node bench/startup.mjs PROGRAM BARE_WINDOW
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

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

const ROUNDS = Number(process.env.QH_BENCH_ROUNDS ?? 5);
const CALLS = Number(process.env.QH_BENCH_CALLS ?? 10000);
const IDLE_MS = 3000;
const GOALS = { startup: 1.2, memory: 1.2, roundTrip: 1.3 };

const work = mkdtempSync(join(tmpdir(), 'qh-bench-'));

// WebKitWebDriver starts the binary itself; the wrapper notes the wall time and its own pid
// (which exec keeps) just before the program replaces it.
function wrapper(name, target) {
  const path = join(work, `${name}.sh`);
  writeFileSync(
    path,
    `#!/bin/sh\necho "$$ $(date +%s%N)" > "$QH_BENCH_EXEC_FILE"\nexec '${target.replaceAll("'", "'\\''")}' "$@"\n`,
  );
  chmodSync(path, 0o755);
  return path;
}

const kinds = [
  { key: 'program', label: 'quillharbor', wrapper: wrapper('program', programPath), command: 'plugin:app|version' },
  { key: 'bare', label: 'bare window', wrapper: wrapper('bare', barePath), command: 'plugin:app|version' },
];

// webdriver.mjs reads the program under test when it loads.
process.env.QH_BINARY = kinds[0].wrapper;
const { Driver, homeEnv, makeHome, sleep, startBus, waitFor } = await import('../e2e/support/webdriver.mjs');

for (const kind of kinds) kind.home = makeHome(`qh-bench-${kind.key}-`);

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

// Pss shares each page among the processes mapping it, so the sum over the tree counts the
// tree once; Rss would count the shared libraries once per process.
function memoryOf(pids) {
  let pss = 0;
  let rss = 0;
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
    parts.push({ pid, name: commandName(pid), pssKiB: field('Pss'), rssKiB: field('Rss') });
  }
  return { pssKiB: pss, rssKiB: rss, parts };
}

// ---- one round ------------------------------------------------------------------------------

const MOUNTED = `
  const root = document.documentElement;
  if (!root || root.dataset.appMounted !== 'true') return null;
  const mark = performance.getEntriesByName('quillharbor:mounted')[0];
  return { origin: performance.timeOrigin, start: mark ? mark.startTime : null };`;

const ROUND_TRIP = `
  const [name, calls, done] = arguments;
  const bridge = window.__QUILLHARBOR__;
  (async () => {
    const first = await bridge.invoke(name, {});
    const began = performance.now();
    for (let i = 0; i < calls; i++) await bridge.invoke(name, {});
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
      throw new Error(`${kind.label}: the page mounted without a "quillharbor:mounted" performance mark (stale page build?)`);
    }
    const mountedMs = mounted.origin + mounted.start;

    await sleep(Math.max(0, mountedMs + IDLE_MS - Date.now()));
    const memory = memoryOf(processTree(pid));

    await session.setTimeouts({ script: 600000 });
    const trip = await session.executeAsync(ROUND_TRIP, [kind.command, CALLS]);
    if (!trip.ok) throw new Error(`${kind.label}: ${kind.command} failed: ${trip.error}`);

    return {
      startupMs: mountedMs - execMs,
      driverMs: execMs - requested,
      memory,
      roundTripMs: trip.ms,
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

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const results = { program: [], bare: [] };
try {
  console.log(`warming up (one uncounted round of each), then ${ROUNDS} interleaved rounds, ${CALLS} calls each`);
  for (const kind of kinds) await round(kind);
  for (let i = 0; i < ROUNDS; i++) {
    // Alternate which one goes first so neither always starts on a warmer machine.
    const order = i % 2 === 0 ? kinds : [...kinds].reverse();
    for (const kind of order) {
      const result = await round(kind);
      results[kind.key].push(result);
      console.log(
        `  round ${i + 1} ${kind.label.padEnd(11)} start-up ${result.startupMs.toFixed(1).padStart(7)} ms` +
          `  Pss ${(result.memory.pssKiB / 1024).toFixed(1).padStart(6)} MiB` +
          `  Rss ${(result.memory.rssKiB / 1024).toFixed(1).padStart(6)} MiB` +
          `  ${CALLS} calls ${result.roundTripMs.toFixed(0).padStart(6)} ms`,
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
    startupMs: median(runs.map((r) => r.startupMs)),
    driverMs: median(runs.map((r) => r.driverMs)),
    pssMiB: median(runs.map((r) => r.memory.pssKiB)) / 1024,
    rssMiB: median(runs.map((r) => r.memory.rssKiB)) / 1024,
    roundTripMs: median(runs.map((r) => r.roundTripMs)),
    processes: runs[runs.length - 1].memory.parts,
  };
}

const p = summary.program;
const b = summary.bare;
const rows = [
  ['start-up (exec to mounted)', `${p.startupMs.toFixed(1)} ms`, `${b.startupMs.toFixed(1)} ms`, p.startupMs / b.startupMs, GOALS.startup],
  ['memory, Pss of the tree', `${p.pssMiB.toFixed(1)} MiB`, `${b.pssMiB.toFixed(1)} MiB`, p.pssMiB / b.pssMiB, GOALS.memory],
  [
    `round trip (${CALLS} calls)`,
    `${p.roundTripMs.toFixed(0)} ms (${((p.roundTripMs * 1000) / CALLS).toFixed(1)} µs/call)`,
    `${b.roundTripMs.toFixed(0)} ms (${((b.roundTripMs * 1000) / CALLS).toFixed(1)} µs/call)`,
    p.roundTripMs / b.roundTripMs,
    GOALS.roundTrip,
  ],
];

console.log(`\nmedians of ${ROUNDS} rounds                quillharbor                   bare window                   ratio   goal    met`);
for (const [what, program, bare, ratio, goal] of rows) {
  console.log(
    `${what.padEnd(38)} ${program.padEnd(29)} ${bare.padEnd(29)} ${ratio.toFixed(2).padStart(5)}  ≤ ${goal.toFixed(1)}  ${ratio <= goal ? 'yes' : 'NO'}`,
  );
}
console.log(`(for reference: Rss sum ${p.rssMiB.toFixed(1)} MiB vs ${b.rssMiB.toFixed(1)} MiB; WebKitWebDriver takes ` +
  `${p.driverMs.toFixed(0)} / ${b.driverMs.toFixed(0)} ms from the session request to the exec, not counted)`);
for (const kind of kinds) {
  const parts = summary[kind.key].processes.map((part) => `${part.name} ${(part.pssKiB / 1024).toFixed(1)}`).join(', ');
  console.log(`${kind.label} processes (Pss MiB, last round): ${parts}`);
}

const out = join(dirname(fileURLToPath(import.meta.url)), 'out');
mkdirSync(out, { recursive: true });
writeFileSync(join(out, 'startup.json'), `${JSON.stringify({ rounds: ROUNDS, calls: CALLS, goals: GOALS, summary, results }, null, 2)}\n`);
console.log(`raw figures: ${join(out, 'startup.json')}`);
