// The reports page on a year of records (10,000 items, 3,000 focus sessions), in interleaved
// rounds, against baselines that share none of the code measured. Run through bench/reports,
// which provides the display; usage: node bench/reports.mjs PROGRAM
//
// Opening: from an idle page, the route "#/reports" is set and a MutationObserver waits until
// both charts hold all their bars; the end of the next frame's rendering (requestAnimationFrame,
// then a message) is the figure. Baseline: the two selects the page reads its records with
// (the statements taken from the repositories' sources), sent through the bridge alone.
//
// PDF export: from the click on "导出 PDF" until the page reports the file saved, which it does
// once the core has written it (fsync and rename included). The save dialog is accepted by a
// helper as soon as it is mapped. The dialog's round trip alone (the same request sent through
// the bridge, accepted the same way) is printed and taken off for the second ratio: building
// GTK's file chooser is most of the export and none of the export's own work. Baseline: the
// canvas's own JPEG encode (quality 0.94) of the same image, drawn from the PNG export.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { median, milliseconds, spread } from './stats.mjs';

const [programPath, sqlDirect] = process.argv.slice(2).map((path) => resolve(path));
if (!programPath || !existsSync(programPath)) {
  console.error('usage: node bench/reports.mjs PROGRAM SQL_DIRECT');
  process.exit(2);
}

const ITEMS = Number(process.env.QH_BENCH_ITEMS ?? 10000);
const SESSIONS = Number(process.env.QH_BENCH_SESSIONS ?? 3000);
const ROUNDS = Number(process.env.QH_BENCH_ROUNDS ?? 5);
const GOAL = 1.5;
const ROWS_PER_INSERT = 100;
const DAY = 86_400_000;

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..', 'ui');

// A statement of a repository's `*_SQL` table, read from its source so the bare select is the
// page's own.
function sqlConstant(path, table, key) {
  const source = ts.createSourceFile(path, readFileSync(path, 'utf8'), ts.ScriptTarget.Latest, true);
  const unwrap = (node) => (ts.isAsExpression(node) || ts.isParenthesizedExpression(node) ? unwrap(node.expression) : node);
  const text = (node) => {
    node = unwrap(node);
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return node.text;
    if (ts.isBinaryExpression(node)) return text(node.left) + text(node.right);
    throw new Error(`${path}: not a plain string: ${node.getText(source)}`);
  };
  let found = null;
  const visit = (node) => {
    if (ts.isVariableDeclaration(node) && node.name.getText(source) === table && node.initializer) {
      const entry = unwrap(node.initializer).properties.find((p) => p.name?.getText(source) === key);
      if (entry) found = text(entry.initializer);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  if (found === null) throw new Error(`${path}: no ${table}.${key}`);
  return found;
}

const LIST_SQL = sqlConstant(join(ui, 'data', 'itemsStatements.ts'), 'ITEMS_SQL', 'list');
const SINCE_SQL = sqlConstant(join(ui, 'data', 'focusSessionsRepository.ts'), 'FOCUS_SESSIONS_SQL', 'since');

// The save dialog answers into the folder the program was started in.
const exportDir = mkdtempSync(join(tmpdir(), 'qh-bench-reports-'));
process.chdir(exportDir);
process.env.QH_BINARY = programPath;
const { makeHome, waitFor, withProgram } = await import('../e2e/support/webdriver.mjs');
const { go } = await import('../e2e/support/page.mjs');

// A year of records as the page writes them, from a fixed seed.
const SEED = `
  const [itemCount, sessionCount, perInsert, done] = arguments;
  const q = window.__QUILLHARBOR__;
  let state = 0x2545f491;
  const random = () => { state ^= state << 13; state >>>= 0; state ^= state >>> 17; state ^= state << 5; state >>>= 0; return state / 4294967296; };
  const hex = (n) => Array.from({ length: n }, () => Math.floor(random() * 16).toString(16)).join('');
  const uuid = () => hex(8) + '-' + hex(4) + '-4' + hex(3) + '-a' + hex(3) + '-' + hex(12);
  const now = Date.now();
  const year = 365 * 86400000;
  (async () => {
    const { databaseUrl } = await q.invoke('get_data_directory', {});
    const db = await q.invoke('plugin:sql|load', { db: databaseUrl });
    const insert = async (table, columns, rows) => {
      for (let first = 0; first < rows.length; first += perInsert) {
        const values = [];
        const groups = rows.slice(first, first + perInsert).map((row) => {
          const slots = row.map((_, k) => '$' + (values.length + k + 1));
          values.push(...row);
          return '(' + slots.join(', ') + ')';
        });
        await q.invoke('plugin:sql|execute', { db, query: 'INSERT INTO ' + table + ' (' + columns.join(', ') + ') VALUES ' + groups.join(', '), values });
      }
    };
    const items = [];
    for (let i = 0; i < itemCount; i++) {
      const start = now - Math.floor(random() * year) + Math.floor(random() * 14 * 86400000);
      const completed = start < now && random() < 0.7;
      items.push([uuid(), 'task', '事项 ' + i, null, start, null, start, 0, 'Asia/Shanghai',
        ['low', 'medium', 'high'][Math.floor(random() * 3)], completed ? 'completed' : 'pending', null,
        completed ? Math.min(now - 1, start + 3600000) : null, start - 86400000, start]);
    }
    await insert('items', ['id', 'item_type', 'title', 'notes', 'start_at', 'end_at', 'due_at', 'all_day', 'timezone',
      'priority', 'status', 'recurrence_rule', 'completed_at', 'created_at', 'updated_at'], items);
    const sessions = [];
    for (let i = 0; i < sessionCount; i++) {
      const ended = now - Math.floor(random() * year);
      const seconds = 300 + Math.floor(random() * 1500);
      sessions.push([uuid(), null, null, 'focus', 'completed', 1500, seconds, ended - seconds * 1000, ended - seconds * 1000 + 1500000, ended]);
    }
    await insert('pomodoro_sessions', ['id', 'item_id', 'focus_title', 'mode', 'status', 'planned_seconds', 'actual_seconds',
      'started_at', 'expected_end_at', 'ended_at'], sessions);
    return db;
  })().then((db) => done({ ok: true, db }), (error) => done({ ok: false, error: String(error) }));`;

// Sets the route and waits until both charts hold their bars and the next frame is drawn.
const OPEN = `
  const done = arguments[0];
  const began = performance.now();
  const drawn = () => {
    const charts = document.querySelectorAll('.reports-charts .report-bars');
    return charts.length === 2 && [...charts].every((chart) => chart.querySelectorAll('.report-bar').length === 7);
  };
  const observer = new MutationObserver(() => {
    if (!drawn()) return;
    observer.disconnect();
    const patched = performance.now();
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done({ patched: patched - began, rendered: performance.now() - began });
      channel.port2.postMessage(null);
    });
  });
  observer.observe(document.body, { childList: true, subtree: true });
  location.hash = '#/reports';`;

// The page's own reads: all items, and the sessions since its lower bound.
const BARE = `
  const [db, list, since, done] = arguments;
  const q = window.__QUILLHARBOR__;
  const now = new Date();
  const monday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - ((now.getDay() + 6) % 7) - 77);
  const month = new Date(now.getFullYear(), now.getMonth() - 5, 1);
  const bound = Math.min(monday.getTime(), month.getTime()) - 35 * 86400000;
  const began = performance.now();
  Promise.all([
    q.invoke('plugin:sql|select', { db, query: list, values: ['cancelled'] }),
    q.invoke('plugin:sql|select', { db, query: since, values: [bound] }),
  ]).then(([items, sessions]) => done({ ms: performance.now() - began, items: items.length, sessions: sessions.length, bound }),
    (error) => done({ error: String(error) }));`;

// Clicks an export button and waits for the page's success line.
const EXPORT = `
  const [format, done] = arguments;
  const expected = format === 'png' ? '报告图片已保存' : 'PDF 报告已保存';
  const began = performance.now();
  const observer = new MutationObserver(() => {
    const ok = document.querySelector('.reports-inline-success');
    const failed = document.querySelector('.reports-inline-error');
    if (failed) { observer.disconnect(); done({ error: failed.innerText }); }
    if (ok && ok.innerText === expected) {
      observer.disconnect();
      done({ ms: performance.now() - began, startedAt: performance.timeOrigin + began });
    }
  });
  observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  document.querySelector('[data-action="export-' + format + '"]').click();`;

// The save dialog's round trip alone, with the export's own request.
const DIALOG = `
  const [name, done] = arguments;
  const began = performance.now();
  window.__QUILLHARBOR__.invoke('plugin:dialog|save', {
    options: { title: '导出报告', defaultPath: name, filters: [{ name: 'PDF 文档', extensions: ['pdf'] }] },
  }).then((path) => done({ ms: performance.now() - began, path }), (error) => done({ error: String(error) }));`;

// The encoder alone on the same picture.
const ENCODE = `
  const [png, done] = arguments;
  const image = new Image();
  image.onload = () => {
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    canvas.getContext('2d').drawImage(image, 0, 0);
    const began = performance.now();
    canvas.toBlob(async (blob) => {
      const bytes = new Uint8Array(await blob.arrayBuffer());
      done({ ms: performance.now() - began, size: bytes.length, width: image.width, height: image.height });
    }, 'image/jpeg', 0.94);
  };
  image.onerror = () => done({ error: 'the PNG did not load' });
  image.src = 'data:image/png;base64,' + png;`;

function startAcceptor() {
  const child = spawn('/usr/bin/python3', [join(here, 'accept_dialog.py'), '导出报告'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const acceptor = { child, lines: [], ready: false };
  let pending = '';
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      if (line === 'ready') acceptor.ready = true;
      else acceptor.lines.push(line.split(' ').map(Number));
    }
  });
  return acceptor;
}

function exportedFile(extension) {
  return readdirSync(exportDir).find((name) => name.endsWith(extension));
}

const acceptor = startAcceptor();
try {
  await waitFor(() => acceptor.ready, { what: 'the dialog helper' });
  await withProgram({ home: makeHome('qh-bench-reports-') }, async (session) => {
    await session.setTimeouts({ script: 600000 });
    const seeded = await session.executeAsync(SEED, [ITEMS, SESSIONS, ROWS_PER_INSERT]);
    if (!seeded.ok) throw new Error(`seeding failed: ${seeded.error}`);
    const db = seeded.db;

    // One PNG export to have the picture for the encoder's baseline.
    await go(session, '#/settings');
    await session.executeAsync(OPEN);
    const png = await session.executeAsync(EXPORT, ['png']);
    if (png.error) throw new Error(`the PNG export failed: ${png.error}`);
    const pngName = await waitFor(() => exportedFile('.png'), { what: 'the PNG export in the program\'s folder' });
    const pngBase64 = readFileSync(join(exportDir, pngName)).toString('base64');

    const figures = { open: [], patched: [], bare: [], export: [], dialog: [], exportLessDialog: [], encode: [] };
    let counts = null;
    let pdfSize = 0;
    for (let round = 0; round < ROUNDS; round += 1) {
      await go(session, '#/settings');
      const bare = await session.executeAsync(BARE, [db, LIST_SQL, SINCE_SQL]);
      if (bare.error) throw new Error(bare.error);
      counts = bare;
      figures.bare.push(bare.ms);

      const open = await session.executeAsync(OPEN);
      figures.open.push(open.rendered);
      figures.patched.push(open.patched);

      for (const name of readdirSync(exportDir)) if (name.endsWith('.pdf')) rmSync(join(exportDir, name));
      const exported = await session.executeAsync(EXPORT, ['pdf']);
      if (exported.error) throw new Error(`the PDF export failed: ${exported.error}`);
      const pdfName = exportedFile('.pdf');
      if (!pdfName) throw new Error('the PDF is not in the program\'s folder');
      pdfSize = readFileSync(join(exportDir, pdfName)).length;
      figures.export.push(exported.ms);

      const dialog = await session.executeAsync(DIALOG, [`dialog-${round}.pdf`]);
      if (dialog.error || typeof dialog.path !== 'string') throw new Error(`the dialog alone failed: ${dialog.error}`);
      figures.dialog.push(dialog.ms);
      figures.exportLessDialog.push(exported.ms - dialog.ms);

      const encoded = await session.executeAsync(ENCODE, [pngBase64]);
      if (encoded.error) throw new Error(encoded.error);
      figures.encode.push(encoded.ms);
    }

    // The same two statements through SQLite's C API with the C program's JSON of their rows, one
    // after the other on the same file: what the bridge adds to the bare selects is the difference.
    const file = db.replace(/^sqlite:/, '');
    const direct = (query, value) => JSON.parse(execFileSync(sqlDirect, [file, String(Math.max(ROUNDS, 5)), query, String(value)],
      { encoding: 'utf8' }));
    const directList = direct(LIST_SQL, 'cancelled');
    const directSince = direct(SINCE_SQL, counts.bound);
    if (directList.rows !== counts.items || directSince.rows !== counts.sessions) {
      throw new Error(`bench_sql_direct read ${directList.rows} items and ${directSince.rows} sessions`);
    }
    figures.direct = directList.ms.map((ms, i) => ms + directSince.ms[i]);

    const line = (label, values) => console.log(`  ${label.padEnd(46)} ${milliseconds(spread(values))}`);
    const ratio = (label, measured, baseline) => {
      const m = median(measured);
      const b = median(baseline);
      const verdict = m / b <= GOAL ? 'within' : 'MISSED';
      console.log(`  ${label.padEnd(46)} ${(m / b).toFixed(2)}× (+${(m - b).toFixed(1)} ms; goal ≤ ${GOAL}×, ${verdict})`);
    };
    console.log(`reports: ${ITEMS} items (${counts.items} listed), ${SESSIONS} sessions (${counts.sessions} read), ${ROUNDS} rounds`);
    line('open "#/reports" until both charts are drawn', figures.open);
    line('  of which until the bars are in the DOM', figures.patched);
    line('bare selects of its records through the bridge', figures.bare);
    line("  the same through SQLite's C API with the C program's JSON", figures.direct);
    const bridge = median(figures.bare) - median(figures.direct);
    console.log(`  ${'  bare selects against it (what the bridge adds)'.padEnd(46)} ${(median(figures.bare) / median(figures.direct)).toFixed(2)}× ` +
      `(${bridge >= 0 ? '+' : '−'}${Math.abs(bridge).toFixed(1)} ms)`);
    ratio('open / bare selects', figures.open, figures.bare);
    console.log(`PDF export (${(pdfSize / 1024).toFixed(0)} KiB)`);
    line('click to the file on disk', figures.export);
    line('the save dialog\'s round trip alone', figures.dialog);
    line('click to the file, less the dialog alone', figures.exportLessDialog);
    line('the canvas\'s own JPEG encode of the image', figures.encode);
    ratio('export / JPEG encode', figures.export, figures.encode);
    ratio('export less the dialog / JPEG encode', figures.exportLessDialog, figures.encode);
  });
} finally {
  acceptor.child.kill('SIGTERM');
  rmSync(exportDir, { recursive: true, force: true });
}
