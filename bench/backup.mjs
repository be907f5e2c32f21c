// Export and restore of a full workspace (10,000 items, 10,000 reminders, 3,000 focus sessions,
// 500 launcher entries) through the settings page of the real program, against SQLite's own
// tool doing the same work on the same tables: `sqlite3 .dump` of the six tables to a file for
// the export, and `.read` of that dump into a new database for the restore. Rounds alternate
// the two sides. Run through bench/backup, which provides the display; usage:
// node bench/backup.mjs PROGRAM
//
// The program is timed two ways. Its work: from the page's own User Timing marks, the export
// from the button until it asks for the save dialog plus from the dialog's answer until the
// file is written, the restore from the open dialog's answer until the transaction is
// committed (reading, validating and decrypting the file, writing the encrypted restore point
// of the current data, and the transaction); the goal is judged on this. From outside, as
// before: the export from the click until its save dialog maps plus from the key that answers
// it until "业务数据备份已保存", the restore from that key until "恢复完成，即将刷新应用", which
// adds what GTK's file dialogs take to map and to close (about half a second each here).
// Key derivation (PBKDF2, 120,000 iterations) is timed on its own in the page and reported
// beside: an export derives one key, a restore two (the file's and the restore point's), each
// while the data are read.
//
// The export seals the data while its save dialog is up, so the marks around the dialog leave
// that out. The sealing runs in a worker and the page marks its end ("backup-export:sealed"):
// the time from the dialog's request until then is counted in the program's work, and the
// writing after the dialog's answer only from the moment the sealing is done. A heartbeat timer
// in the page (a zero-delay timeout chain) notes every gap in which the page's main thread did
// not come round: the time it was held between the dialog's request and its answer is printed
// (and counted in the work when the page gives no end of the sealing, as a page that seals on
// its main thread), and so is the longest time the main thread was held at once during each
// export and restore (goal: never over 50 ms). The machine's load is printed beside.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join, resolve } from 'node:path';
import { median, milliseconds, spread } from './stats.mjs';

const [programPath] = process.argv.slice(2).map((path) => resolve(path));
if (!programPath || !existsSync(programPath)) {
  console.error('usage: node bench/backup.mjs PROGRAM');
  process.exit(2);
}
const ROUNDS = Number(process.env.QH_BENCH_ROUNDS ?? 3);
const ITEMS = Number(process.env.QH_BENCH_ITEMS ?? 10000);
const REMINDERS = Number(process.env.QH_BENCH_REMINDERS ?? 10000);
const SESSIONS = Number(process.env.QH_BENCH_SESSIONS ?? 3000);
const TARGETS = Number(process.env.QH_BENCH_TARGETS ?? 500);
const GOAL = 3;
const BLOCK_GOAL_MS = 50;
// A gap of the heartbeat longer than this counts as the main thread held.
const BEAT_SLACK_MS = 8;
const TABLES = ['items', 'reminders', 'pomodoro_sessions', 'browser_profiles', 'launcher_categories', 'launch_targets'];

process.env.QH_BINARY = programPath;
const { makeHome, waitFor, withProgram } = await import('../e2e/support/webdriver.mjs');
const { answerConfirmation, answerOpenDialog, dialogShown, pressInFileDialog } = await import('../e2e/support/dialogs.mjs');

const now = () => performance.now();

// Until a statement sent now comes back at once: the SQL service runs one connection's
// statements in order, so a quick answer means nothing of the page's is queued before it.
async function settle(session) {
  const { databaseUrl: db } = (await session.invoke('get_data_directory')).value;
  await waitFor(
    async () => {
      const start = now();
      await session.invoke('plugin:sql|select', { db, query: 'SELECT 1', values: [] });
      return now() - start < 20;
    },
    { interval: 500, timeout: 60000, what: 'an idle database' },
  );
}

async function sql(session, db, query, values = []) {
  const answer = await session.invoke('plugin:sql|execute', { db, query, values });
  if (!answer.ok) throw new Error(`${query}: ${answer.error}`);
}

// Rows as the page writes them; reminders ahead of time, so none comes due during the run.
async function fill(session) {
  const { databaseUrl: db } = (await session.invoke('get_data_directory')).value;
  await session.invoke('plugin:sql|load', { db });
  const ahead = Date.now() + 30 * 86_400_000;
  const series = (count) => `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})`;
  await sql(session, db, `${series(ITEMS)} INSERT INTO items (id, item_type, title, notes, start_at, due_at, all_day, timezone,
    priority, status, created_at, updated_at) SELECT printf('item-%06d', i), CASE WHEN i % 3 THEN 'task' ELSE 'event' END,
    '整理第 ' || i || ' 份周报', CASE WHEN i % 2 THEN NULL ELSE '先列提纲，再补细节' END, $1 + i * 60000, $1 + i * 60000, 0,
    'Asia/Shanghai', 'medium', 'pending', $2 + i, $2 + i FROM n`, [ahead, Date.now() - 86_400_000]);
  await sql(session, db, `${series(REMINDERS)} INSERT INTO reminders (id, item_id, remind_at, offset_minutes, status, created_at,
    updated_at) SELECT printf('rem-%06d', i), printf('item-%06d', (i - 1) % $1 + 1), $2 + i * 60000 - 600000, 10, 'pending',
    $3 + i, $3 + i FROM n`, [ITEMS, ahead, Date.now() - 86_400_000]);
  await sql(session, db, `${series(SESSIONS)} INSERT INTO pomodoro_sessions (id, item_id, focus_title, mode, status,
    planned_seconds, actual_seconds, started_at, expected_end_at, ended_at) SELECT printf('ses-%06d', i),
    printf('item-%06d', i), '专注', 'focus', 'completed', 1500, 1500, $1 - i * 3600000, $1 - i * 3600000 + 1500000,
    $1 - i * 3600000 + 1500000 FROM n`, [Date.now()]);
  await sql(session, db, `${series(5)} INSERT INTO browser_profiles SELECT 'browser-' || i, 'Browser ' || i,
    '/usr/bin/browser-' || i, i = 1, 0, $1 + i FROM n`, [Date.now()]);
  await sql(session, db, `${series(20)} INSERT INTO launcher_categories SELECT 'cat-' || i, '分类 ' || i, NULL, i, $1, $1 FROM n`, [Date.now()]);
  await sql(session, db, `${series(TARGETS)} INSERT INTO launch_targets (id, target_type, name, target, browser_profile_id,
    favorite, sort_order, created_at, updated_at, category_id, favicon_url) SELECT printf('target-%04d', i), 'site',
    '站点 ' || i, 'https://example.com/' || i, 'browser-' || (i % 5 + 1), i % 7 = 0, i, $1 + i, $1 + i,
    'cat-' || (i % 20 + 1), 'https://example.com/favicon.ico' FROM n`, [Date.now()]);
}

// See the head of this file. Started before each export and restore, read at its end.
const HEARTBEAT = `
  const slack = arguments[0];
  const beat = { last: performance.now(), gaps: [], stopped: false };
  window.__benchBeat = beat;
  const tick = () => {
    if (beat.stopped) return;
    const at = performance.now();
    if (at - beat.last > slack) beat.gaps.push([beat.last, at]);
    beat.last = at;
    setTimeout(tick, 0);
  };
  setTimeout(tick, 0);`;
const BEATS = `
  const beat = window.__benchBeat;
  if (!beat) return null;
  beat.stopped = true;
  return beat.gaps;`;

/**
 * The main thread's time held inside [from, to], and the longest hold that overlaps it (whole,
 * also where it reaches outside), from the heartbeat's gaps. Holds wholly before or after the
 * span are not the work's: the confirmation before a restore is a modal prompt that holds the
 * page while it waits for the user.
 */
function held(gaps, from = -Infinity, to = Infinity) {
  let total = 0;
  let longest = 0;
  for (const [begin, end] of gaps) {
    if (end < from || begin > to) continue;
    longest = Math.max(longest, end - begin);
    total += Math.max(0, Math.min(end, to) - Math.max(begin, from));
  }
  return { total, longest };
}

/** For QH_BENCH_DEBUG: the holds over the goal and the page's marks, in ms from the mark `from`. */
function longHolds(gaps, m, from) {
  const at = (time) => (time - m[from]).toFixed(0);
  const holds = gaps.filter(([begin, end]) => end - begin > BLOCK_GOAL_MS).map(([begin, end]) => `${at(begin)}+${(end - begin).toFixed(0)}`);
  const named = Object.entries(m).sort((a, b) => a[1] - b[1]).map(([name, time]) => `${name} ${at(time)}`);
  return `holds over ${BLOCK_GOAL_MS} ms at ${holds.join(', ') || 'none'}; marks ${named.join(', ')}`;
}

const press = (session, testid) => session.execute(`document.querySelector('[data-testid="${testid}"]').click();`);
// The span between two of the page's marks, in ms.
const marks = (session) =>
  session.execute(`return Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]));`);
const toast = (session) => session.execute('return document.querySelector(".toast")?.innerText.trim() ?? null;');
const waitForToast = (session, text) =>
  waitFor(async () => (await toast(session)) === text, { interval: 5, timeout: 300000, what: text });
// The status line of the run before must be gone, or it would be read as this run's.
const waitForQuiet = (session) => waitFor(async () => (await toast(session)) === null, { timeout: 30000, what: 'a quiet status line' });

async function programExport(session, home) {
  for (const name of readdirSync(home)) if (name.endsWith('.qhbbackup')) rmSync(join(home, name));
  await waitForQuiet(session);
  await session.execute('performance.clearMarks();');
  await session.execute(HEARTBEAT, [BEAT_SLACK_MS]);
  const start = now();
  await press(session, 'backup-export');
  await waitFor(() => dialogShown(), { interval: 5, timeout: 300000, what: 'the save dialog' });
  const collected = now() - start;
  const answered = await pressInFileDialog('Return');
  await waitForToast(session, '业务数据备份已保存');
  const wall = collected + (now() - answered);
  const m = await marks(session);
  const gaps = (await session.execute(BEATS)) ?? [];
  // The page's hold between the dialog's request and its answer.
  const hold = held(gaps, m['backup-export:dialog'], m['backup-export:chosen']).total;
  const longest = held(gaps, m['backup-export:start'], m['backup-export:end']).longest;
  const before = m['backup-export:dialog'] - m['backup-export:start'];
  const sealed = m['backup-export:sealed'];
  // The sealing's own time: until the page marks its end, else the main thread's hold.
  const sealing = sealed === undefined ? hold : sealed - m['backup-export:dialog'];
  const writing = m['backup-export:end'] - Math.max(m['backup-export:chosen'], sealed ?? -Infinity);
  const work = before + sealing + writing;
  if (process.env.QH_BENCH_DEBUG) {
    console.log(`export: ${collected.toFixed(0)} ms until the dialog, ${(now() - answered).toFixed(0)} ms after it; ` +
      `work ${work.toFixed(0)} ms (${before.toFixed(0)} reading, ${sealing.toFixed(0)} sealing behind the dialog ` +
      `with the main thread held ${hold.toFixed(0)} ms of it, ${writing.toFixed(0)} writing)`);
  }
  if (process.env.QH_BENCH_DEBUG) console.log(`export: ${longHolds(gaps, m, 'backup-export:start')}`);
  return { wall, work, sealing, hold, longest };
}

async function programRestore(session, home) {
  await waitForQuiet(session);
  await session.execute('window.__benchBeforeRestore = true; performance.clearMarks();');
  await session.execute(HEARTBEAT, [BEAT_SLACK_MS]);
  await press(session, 'backup-restore');
  await answerConfirmation(true);
  const answered = await answerOpenDialog('bench.qhbbackup');
  await waitForToast(session, '恢复完成，即将刷新应用');
  const took = now() - answered;
  const m = await marks(session);
  const work = m['backup-restore:end'] - m['backup-restore:chosen'];
  const gaps = (await session.execute(BEATS)) ?? [];
  const longest = held(gaps, m['backup-restore:chosen'], m['backup-restore:end']).longest;
  if (process.env.QH_BENCH_DEBUG) console.log(`restore: ${longHolds(gaps, m, 'backup-restore:chosen')}`);
  await waitFor(async () => (await session.execute('return window.__benchBeforeRestore === undefined;')) === true, {
    timeout: 30000,
    what: 'the page to reload',
  });
  await session.execute(`location.hash = '#/settings?section=data';`);
  await waitFor(async () => (await session.execute('return !!document.querySelector(\'[data-testid="backup-restore"]\');')) === true, {
    what: 'the data section',
  });
  // The reloaded page reads its stores from the full database first; the next export would
  // queue behind those statements, which are not the backup's work.
  await settle(session);
  return { wall: took, work, longest };
}

function toolExport(database, dump) {
  const start = now();
  execFileSync('sqlite3', [database, `.output ${dump}`, `.dump ${TABLES.join(' ')}`]);
  return now() - start;
}

function toolRestore(dump, target) {
  rmSync(target, { force: true });
  const start = now();
  execFileSync('sqlite3', [target, `.read ${dump}`]);
  return now() - start;
}

async function pbkdf2(session) {
  return session.executeAsync(`const done = arguments[0];
    (async () => {
      const encoder = new TextEncoder();
      const material = await crypto.subtle.importKey('raw', encoder.encode('quillharbor.backup.seal.2026.local'), 'PBKDF2', false, ['deriveKey']);
      const start = performance.now();
      await crypto.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt: crypto.getRandomValues(new Uint8Array(16)), iterations: 120000 },
        material, { name: 'AES-GCM', length: 256 }, false, ['encrypt']);
      return performance.now() - start;
    })().then(done, (error) => done(-1));`);
}

const loadBefore = loadAverage();
const home = makeHome('qh-bench-backup-');
process.chdir(home);
const database = join(home, '.local/share/com.quillharbor.desktop/quillharbor.db');
const figures = { exportProgram: [], exportWall: [], exportTool: [], restoreProgram: [], restoreWall: [], restoreTool: [], pbkdf2: [],
  exportSealing: [], exportHold: [], exportLongest: [], restoreLongest: [] };
try {
  await withProgram({ home }, async (session) => {
    await fill(session);
    await session.execute(`location.hash = '#/settings?section=data';`);
    await waitFor(async () => (await session.execute('return !!document.querySelector(\'[data-testid="backup-export"]\');')) === true, {
      what: 'the data section',
    });
    for (let round = 0; round < ROUNDS; round += 1) {
      figures.exportTool.push(toolExport(database, join(home, 'tool.sql')));
      const exported = await programExport(session, home);
      figures.exportProgram.push(exported.work);
      figures.exportWall.push(exported.wall);
      figures.exportSealing.push(exported.sealing);
      figures.exportHold.push(exported.hold);
      figures.exportLongest.push(exported.longest);
      const saved = readdirSync(home).find((name) => name.endsWith('.qhbbackup') && name !== 'bench.qhbbackup');
      copyFileSync(join(home, saved), join(home, 'bench.qhbbackup'));
      figures.restoreTool.push(toolRestore(join(home, 'tool.sql'), join(home, 'tool.db')));
      const restored = await programRestore(session, home);
      figures.restoreProgram.push(restored.work);
      figures.restoreWall.push(restored.wall);
      figures.restoreLongest.push(restored.longest);
      figures.pbkdf2.push(await pbkdf2(session));
    }
    const rows = execFileSync('sqlite3', [database, TABLES.map((t) => `SELECT count(*) FROM ${t};`).join(' ')], { encoding: 'utf8' })
      .trim().split('\n').map(Number);
    console.log(`rows: ${TABLES.map((t, i) => `${t} ${rows[i]}`).join(', ')}`);
    console.log(`backup file: ${(statSync(join(home, 'bench.qhbbackup')).size / 1048576).toFixed(1)} MiB; dump: ${(statSync(join(home, 'tool.sql')).size / 1048576).toFixed(1)} MiB`);
  });
} finally {
  process.chdir('/');
  rmSync(home, { recursive: true, force: true });
}

/** The 1, 5 and 15 minute load averages and the processor count, as /proc/loadavg and the system tell them. */
function loadAverage() {
  const [one, five, fifteen] = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).map(Number);
  return `load ${one.toFixed(2)} ${five.toFixed(2)} ${fifteen.toFixed(2)} on ${availableParallelism()} processors`;
}

const key = median(figures.pbkdf2);
const report = (label, program, wall, tool, keys, longest) => {
  const p = median(program);
  const t = median(tool);
  const ratio = p / t;
  const without = (p - keys * key) / t;
  console.log(`${label}: program's work ${milliseconds(spread(program))}, sqlite3 ${milliseconds(spread(tool))}`);
  // The keys are derived while the data are read, so taking them off is an upper bound.
  console.log(`  ratio ${ratio.toFixed(2)}x (difference ${(p - t).toFixed(0)} ms); at most ${without.toFixed(2)}x without ` +
    `key derivation (${keys} × ${key.toFixed(0)} ms, overlapped with reading); goal <= ${GOAL}x: ${ratio <= GOAL ? 'met' : 'missed'}`);
  console.log(`  from outside, the file dialogs' mapping and closing included: ${milliseconds(spread(wall))}, ` +
    `${(median(wall) / t).toFixed(2)}x`);
  // The worst round counts: one long freeze is what the user feels.
  const worst = Math.max(...longest);
  console.log(`  the page's main thread held at once, longest: ${milliseconds(spread(longest))}; worst round ` +
    `${worst.toFixed(0)} ms (${worst - BLOCK_GOAL_MS >= 0 ? '+' : '−'}${Math.abs(worst - BLOCK_GOAL_MS).toFixed(0)} ms against ` +
    `${BLOCK_GOAL_MS} ms); goal <= ${BLOCK_GOAL_MS} ms: ${worst <= BLOCK_GOAL_MS ? 'met' : 'missed'}`);
};
console.log(`key derivation (PBKDF2-SHA-256, 120,000 iterations): ${milliseconds(spread(figures.pbkdf2))}`);
console.log(`machine: ${loadBefore} before the run, ${loadAverage()} after it`);
console.log(`export: the page's sealing behind the save dialog, counted in the program's work: ` +
  `${milliseconds(spread(figures.exportSealing))}; the main thread held between the dialog's request and its answer: ` +
  `${milliseconds(spread(figures.exportHold))}`);
report('export', figures.exportProgram, figures.exportWall, figures.exportTool, 1, figures.exportLongest);
report('restore', figures.restoreProgram, figures.restoreWall, figures.restoreTool, 2, figures.restoreLongest);
