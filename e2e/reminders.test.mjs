// A due reminder in the real program: the window comes back from the tray, kept above, the
// prompt shows, a notification reaches the desktop, and the prompt's buttons act on the data.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';

import { makeHome, sleep, startBus, waitFor, withProgram } from './support/webdriver.mjs';
import { closeWindows, mainWindow, startNotificationServer, waitForMainWindow } from './support/program.mjs';

const minute = 60_000;

// Keeping a window above other windows is a window manager's business; the virtual display
// has none of its own.
async function withWindowManager(run) {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  try {
    await sleep(800);
    return await run();
  } finally {
    wm.kill('SIGTERM');
  }
}

function sql(session, db, command, query, values = []) {
  return session.invoke(`plugin:sql|${command}`, { db, query, values }).then((answer) => {
    if (!answer.ok) throw new Error(`${query}: ${answer.error}`);
    return answer.value;
  });
}

async function addItemWithReminder(session, db, { id, title, rule, startAt, remindAt }) {
  const now = Date.now();
  await sql(
    session,
    db,
    'execute',
    `INSERT INTO items (id, item_type, title, notes, start_at, end_at, due_at, all_day, timezone, priority,
       status, recurrence_rule, completed_at, created_at, updated_at)
     VALUES ($1, 'task', $2, NULL, $3, NULL, $3, 0, 'UTC', 'medium', 'pending', $4, NULL, $5, $5)`,
    [id, title, startAt, rule, now],
  );
  await sql(
    session,
    db,
    'execute',
    `INSERT INTO reminders (id, item_id, remind_at, offset_minutes, status, fired_at, created_at, updated_at)
     VALUES ($1, $2, $3, NULL, 'pending', NULL, $4, $4)`,
    [`${id}-reminder`, id, remindAt, now],
  );
}

function promptTitle(session) {
  return session.execute('const t = document.querySelector(".reminder-title"); return t ? t.textContent.trim() : null;');
}

function clickPromptButton(session, text) {
  return session.execute(
    `const button = [...document.querySelectorAll('.reminder-card button')].find((b) => b.textContent.trim() === arguments[0]);
     if (!button) return false;
     button.click();
     return true;`,
    [text],
  );
}

test('a due reminder brings the window back from the tray with a notification and a prompt', async () => {
  const home = makeHome();
  const bus = await startBus();
  const server = await startNotificationServer(bus);
  const db = `sqlite:${join(home, '.local', 'share', 'com.quillharbor.desktop', 'quillharbor.db')}`;
  try {
    await withWindowManager(() =>
      withProgram({ home, bus }, async (session) => {
        await session.invoke('plugin:sql|load', { db });
        const due = Date.now() + minute;
        await addItemWithReminder(session, db, {
          id: 'e2e-once', title: '提交季度报告', rule: null, startAt: due + 10 * minute, remindAt: due,
        });
        await addItemWithReminder(session, db, {
          id: 'e2e-daily', title: '每日站会', rule: 'daily', startAt: due + 5_000, remindAt: due + 5_000,
        });
        // The items store reads the new items when the page starts again.
        await session.execute('location.reload();');
        await sleep(500);
        await session.waitMounted();

        await waitForMainWindow(true, 'the main window');
        await closeWindows();
        await waitForMainWindow(false, 'the window to go to the tray');

        // Within 20 s of the due time the window is back, kept above, with the prompt.
        const shown = await waitFor(async () => {
          const main = await mainWindow();
          return main && main.mapped && main.above ? main : false;
        }, { timeout: minute + 25_000, interval: 250, what: 'the window to come back kept above' });
        const late = Date.now() - due;
        assert.ok(late < 20_000, `the reminder came ${late} ms after its time`);
        assert.equal(shown.urgent, true);
        assert.equal(await waitFor(() => promptTitle(session), { what: 'the prompt' }), '提交季度报告');
        await waitFor(() => server.notifications.some((n) => JSON.stringify(n).includes('提交季度报告')), {
          what: 'the notification at the notification server',
        });

        // Snoozing stores a new pending reminder five minutes on and shows the next one.
        const snoozedAt = Date.now();
        assert.equal(await clickPromptButton(session, '稍后 5 分钟'), true);
        const pending = await waitFor(async () => {
          const rows = await sql(session, db, 'select',
            "SELECT remind_at FROM reminders WHERE item_id = 'e2e-once' AND status = 'pending'");
          return rows.length === 1 ? rows[0] : false;
        }, { what: 'the snoozed reminder' });
        assert.ok(Math.abs(pending.remind_at - (snoozedAt + 5 * minute)) < 5_000, 'snoozed five minutes on');

        // Completing the daily item from the prompt makes tomorrow's item first.
        assert.equal(await waitFor(() => promptTitle(session).then((t) => t === '每日站会'), {
          timeout: 25_000, what: 'the daily reminder' }), true);
        assert.equal(await clickPromptButton(session, '标记完成'), true);
        const items = await waitFor(async () => {
          const rows = await sql(session, db, 'select',
            "SELECT id, status, start_at FROM items WHERE title = '每日站会' ORDER BY start_at");
          // The follow-up is written before the item is marked complete.
          return rows.length === 2 && rows[0].status === 'completed' ? rows : false;
        }, { what: "tomorrow's item and the completed one" });
        assert.equal(items[0].status, 'completed');
        assert.equal(items[1].status, 'pending');
        assert.equal(items[1].start_at - items[0].start_at, 24 * 60 * minute);

        // With the last prompt gone the window is no longer kept above.
        await waitFor(async () => (await promptTitle(session)) === null, { what: 'the prompt to close' });
        await waitFor(async () => {
          const main = await mainWindow();
          return main && !main.above;
        }, { what: 'the window to stop being kept above' });
      }),
    );
  } finally {
    await server.stop();
    bus.stop();
  }
});
