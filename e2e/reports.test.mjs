// Reports in the real program: a week exported as PNG and as PDF through the save dialog
// into a temporary folder, and the PDF checked by the standard PDF tools.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { launchBrowser, serveDirectory } from './support/browser.mjs';
import { makeHome, waitFor, withProgram } from './support/webdriver.mjs';
import { go, waitForText } from './support/page.mjs';
import { windows } from './support/program.mjs';
import { pressUntilGone, saveUnderPath } from './support/dialogs.mjs';

const run = promisify(execFile);
const outDir = join(resolve(dirname(fileURLToPath(import.meta.url))), 'out', 'screenshots');
const DIALOG_TITLE = '导出报告';

// Records of this week through the page's own SQL bridge, so the export has bars to draw.
async function seedThisWeek(session) {
  const answer = await session.executeAsync(
    `const done = arguments[0];
     (async () => {
       const q = window.__QUILLHARBOR__;
       const { databaseUrl } = await q.invoke('get_data_directory', {});
       const db = await q.invoke('plugin:sql|load', { db: databaseUrl });
       const now = new Date();
       const monday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - ((now.getDay() + 6) % 7));
       const at = (day, hour) => new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + day, hour).getTime();
       const today = (now.getDay() + 6) % 7;
       for (let day = 0; day <= today; day += 1) {
         for (let n = 0; n <= day % 3; n += 1) {
           const time = Math.min(at(day, 9 + n), now.getTime() - 1);
           await q.invoke('plugin:sql|execute', { db, query:
             "INSERT INTO items (id, item_type, title, notes, start_at, end_at, due_at, all_day, timezone, priority, status, recurrence_rule, completed_at, created_at, updated_at) VALUES ($1, 'task', $2, NULL, $3, NULL, $3, 0, 'UTC', $4, 'completed', NULL, $3, $3, $3)",
             values: [crypto.randomUUID(), '事项' + day + '-' + n, time, n === 0 ? 'high' : 'medium'] });
         }
         const ended = Math.min(at(day, 15), now.getTime() - 1);
         await q.invoke('plugin:sql|execute', { db, query:
           "INSERT INTO pomodoro_sessions (id, item_id, focus_title, mode, status, planned_seconds, actual_seconds, started_at, expected_end_at, ended_at) VALUES ($1, NULL, NULL, 'focus', 'completed', 1500, $2, $3, $4, $4)",
           values: [crypto.randomUUID(), 900 + 300 * day, ended - 1500000, ended] });
       }
     })().then(() => done({ ok: true }), (error) => done({ ok: false, error: String(error) }));`,
  );
  assert.ok(answer.ok, answer.error);
}

// Types the target into the save dialog's name field and accepts it, as a user would.
async function saveAs(path) {
  const dialog = await waitFor(async () => (await windows(DIALOG_TITLE)).find((w) => w.mapped), {
    what: 'the save dialog',
  });
  await saveUnderPath(dialog.id, path);
}

async function openReports(session) {
  await go(session, '#/');
  await go(session, '#/reports');
  await waitFor(() => session.execute('return document.querySelector(".reports-summary") !== null;'), {
    what: 'the report',
  });
}

const pngSize = (bytes) => [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];

test('a week is exported as PNG and as PDF into the folder the user typed', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qh-reports-'));
  await withProgram({ home: makeHome() }, async (session) => {
    await seedThisWeek(session);
    await openReports(session);
    assert.match(await session.execute('return document.querySelector(".reports-summary").innerText;'), /^本周已完成 \d+ 项/);

    // Typed without an extension: the filter's ".png" is added.
    await session.click('[data-action="export-png"]');
    await saveAs(join(folder, 'week'));
    await waitForText(session, '.reports-inline-success', '报告图片已保存');

    await session.click('[data-action="export-pdf"]');
    await saveAs(join(folder, 'week.pdf'));
    await waitForText(session, '.reports-inline-success', 'PDF 报告已保存');

    // The same name again: the added extension names an existing file, so the user is asked.
    await session.click('[data-action="export-png"]');
    await saveAs(join(folder, 'week'));
    const question = await waitFor(async () => (await windows('栖羽台')).find((w) => w.mapped && w.width < 900), {
      what: 'the question about replacing week.png',
    });
    await pressUntilGone(String(question.id), 'Return', 'the question to close');
    await waitForText(session, '.reports-inline-success', '报告图片已保存');
  });

  assert.deepEqual(readdirSync(folder).sort(), ['week.pdf', 'week.png']);
  const png = readFileSync(join(folder, 'week.png'));
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.deepEqual(pngSize(png), [1400, 990]);

  const pdfPath = join(folder, 'week.pdf');
  const pdf = readFileSync(pdfPath);
  assert.equal(pdf.subarray(0, 9).toString('latin1'), '%PDF-1.4\n');
  assert.equal(pdf.subarray(251, 259).toString('latin1'), '4 0 obj\n');
  await run('qpdf', ['--check', pdfPath]);
  const { stdout: info } = await run('pdfinfo', [pdfPath]);
  assert.match(info, /^Pages:\s+1$/m);
  assert.match(info, /^Page size:\s+841\.89 x 595\.28 pts/m);
  const { stdout: images } = await run('pdfimages', ['-list', pdfPath]);
  const rows = images.trim().split('\n').slice(2).map((line) => line.trim().split(/\s+/));
  assert.equal(rows.length, 1);
  assert.deepEqual([rows[0][3], rows[0][4], rows[0][8]], ['1400', '990', 'jpeg']);

  // Kept for looking at: the exported image and the PDF page as a viewer draws it.
  mkdirSync(outDir, { recursive: true });
  copyFileSync(join(folder, 'week.png'), join(outDir, 'report-export.png'));
  await run('pdftoppm', ['-png', '-r', '60', '-singlefile', pdfPath, join(outDir, 'report-export-pdf')]);
  const page = readFileSync(join(outDir, 'report-export-pdf.png'));
  assert.deepEqual(pngSize(page), [Math.ceil((841.89 / 72) * 60), Math.ceil((595.28 / 72) * 60)]);
});

test('in browser preview mode both exports download under the report file name', async () => {
  const server = await serveDirectory(join(dirname(fileURLToPath(import.meta.url)), '..', 'ui-dist'));
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1240, height: 900 }, acceptDownloads: true });
    // The first-run guide would cover the page at a first start.
    await context.addInitScript(() => localStorage.setItem('quillharbor.onboarding.completed.v1', 'true'));
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(`${server.origin}/index.html#/reports`);
    await page.waitForSelector('.reports-summary');
    const label = await page.evaluate(() => document.querySelector('[data-part="period"]').innerText.replace(' · 截至当前', ''));
    const safe = label.replace(/[\\/:*?"<>|\s]+/g, '-');
    const folder = mkdtempSync(join(tmpdir(), 'qh-reports-preview-'));
    for (const [format, success] of [['png', '报告图片已保存'], ['pdf', 'PDF 报告已保存']]) {
      const [download] = await Promise.all([page.waitForEvent('download'), page.click(`[data-action="export-${format}"]`)]);
      assert.equal(download.suggestedFilename(), `栖羽台-${safe}.${format}`);
      const target = join(folder, download.suggestedFilename());
      await download.saveAs(target);
      await page.waitForFunction((text) => document.querySelector('.reports-inline-success')?.innerText === text, success);
      const bytes = readFileSync(target);
      if (format === 'png') assert.deepEqual(pngSize(bytes), [1400, 990]);
      else assert.equal(bytes.subarray(0, 9).toString('latin1'), '%PDF-1.4\n');
    }
    assert.match(safe, /^\d{4}-\d{1,2}-\d{1,2}---\d{4}-\d{1,2}-\d{1,2}$/);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await server.close();
  }
});
