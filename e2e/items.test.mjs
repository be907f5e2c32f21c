// Work items and focus sessions in the real program: made through the page,
// kept in the database, and still there after a restart with the same home.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

import { makeHome, waitFor, withProgram } from './support/webdriver.mjs';
import { dataFolderOf, go, textOf, waitForText } from './support/page.mjs';

const sqlite = (home, statement) =>
  execFileSync('sqlite3', ['-json', join(dataFolderOf(home), 'quillharbor.db'), statement], { encoding: 'utf8' }).trim();
const rows = (home, statement) => {
  const text = sqlite(home, statement);
  return text === '' ? [] : JSON.parse(text);
};

const titles = (session, css) =>
  session.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText.trim());', [css]);

function waitForTitles(session, css, expected) {
  return waitFor(
    async () => JSON.stringify(await titles(session, css)) === JSON.stringify(expected),
    { what: `${css} to list ${expected.join(', ')}` },
  );
}

// Navigates and waits until the shell has given the new page's main area the focus, which
// it does on a later frame: typing before that would lose keystrokes to it.
async function open(session, hash) {
  // The focus may still be on the main area from the page before.
  await session.execute('document.activeElement?.blur();');
  await go(session, hash);
  await waitFor(() => session.execute('return document.activeElement?.id === "main-content";'), {
    what: `the main area of ${hash} to take the focus`,
  });
}

// Types into a field and waits until the page has taken every keystroke: under load the
// last ones may still be on their way when the driver answers.
async function typeInto(session, css, text) {
  await session.type(css, text);
  await waitFor(async () => (await session.execute('return document.querySelector(arguments[0]).value;', [css])) === text, {
    what: `${css} to hold ${text}`,
  });
}

// Chooses an option of a select as the user's pick would, which is what the page listens for.
function choose(session, css, value) {
  return session.execute(
    `const select = document.querySelector(arguments[0]);
     select.value = arguments[1];
     select.dispatchEvent(new Event('change', { bubbles: true }));`,
    [css, value],
  );
}

test('a task made in the editor is listed, completed on the dashboard and kept over a restart', async () => {
  const home = makeHome();
  const title = '端到端：整理需求文档';

  await withProgram({ home }, async (session) => {
    await open(session, '#/tasks');
    await waitForText(session, '.empty-title', '你的工位还是空白的');
    await session.click('button[data-action="create"]');
    await waitForText(session, '[role="dialog"] h2', '添加一项安排');

    await typeInto(session, 'input[name="title"]', title);
    await typeInto(session, 'textarea[name="notes"]', '先列提纲');
    await choose(session, 'select[name="lead"]', 'none');
    const today = await session.execute(`
      const now = new Date();
      return { start: new Date(now.getFullYear(), now.getMonth(), now.getDate(), 9).getTime(),
               date: document.querySelector('input[name="date"]').value,
               time: document.querySelector('input[name="time"]').value };`);
    assert.equal(today.time, '09:00:00');

    // Two clicks before the page has drawn anything in between: one item.
    await session.execute(`
      const save = document.querySelector('button.composer-submit');
      save.click();
      save.click();`);
    await waitFor(async () => (await textOf(session, '[role="dialog"]')) === null, { what: 'the editor to close' });
    await waitForTitles(session, '.list-panel .item-title', [title]);
    assert.equal(await textOf(session, '.list-count'), '1 项');

    assert.deepEqual(rows(home, 'SELECT title, notes, item_type, status, start_at, due_at FROM items'), [
      { title, notes: '先列提纲', item_type: 'task', status: 'pending', start_at: today.start, due_at: today.start },
    ]);
    assert.deepEqual(rows(home, 'SELECT count(*) AS n FROM reminders'), [{ n: 0 }]);

    await go(session, '#/');
    await waitForTitles(session, '.timeline-panel .item-title', [title]);
    assert.match(await textOf(session, '[data-summary="pending"]'), /1 项未完成/);
    await session.click(`.timeline-panel [aria-label="完成${title}"]`);
    await waitFor(
      async () => session.execute('return !!document.querySelector(".timeline-panel .item-card.completed");'),
      { what: 'the card to show completed' },
    );
    await waitForText(session, '[data-summary="pending"] .summary-line', '已完成 1 项');
    await waitFor(async () => rows(home, 'SELECT status FROM items')[0]?.status === 'completed', {
      what: 'the completion in the database',
    });
  });

  await withProgram({ home }, async (session) => {
    await go(session, '#/tasks');
    await session.click('[data-filter="completed"]');
    await waitForTitles(session, '.list-panel .item-card.completed .item-title', [title]);
    assert.equal(await textOf(session, '.list-progress'), '今日完成 1/1');
    await go(session, '#/');
    await waitForTitles(session, '.timeline-panel .item-title', [title]);
  });
});

test('a focus phase runs to its end, is stored once, and is in the history after a restart', async () => {
  const home = makeHome();
  const focusTitle = '端到端专注';

  await withProgram({ home }, async (session) => {
    // A one-minute phase paused three seconds before its end, as a reload finds it.
    await session.execute(
      `localStorage.setItem('quillharbor.timer.v2', JSON.stringify({
         mode: 'focus', totalSeconds: 60, remaining: 3, running: false, endAt: null,
         startedAt: Date.now() - 57000, itemId: null, focusTitle: arguments[0] }));
       window.__beforeReload = true;
       location.hash = '#/focus';
       location.reload();`,
      [focusTitle],
    );
    await waitFor(
      async () =>
        session.execute('return !window.__beforeReload && document.documentElement.dataset.appMounted === "true";'),
      { what: 'the page to load again' },
    );
    await waitForText(session, '.countdown', '00:03');
    await waitForText(session, 'button[data-action="toggle"]', '继续');
    assert.equal(await textOf(session, '.empty-title'), '还没有专注记录');

    await session.click('button[data-action="toggle"]');
    await waitForText(session, '.history-title', focusTitle);
    assert.equal(await textOf(session, '[data-phase="badge"]'), '休息中');
    assert.equal(await textOf(session, '.countdown'), '05:00');
    assert.equal(await textOf(session, 'button[data-action="toggle"]'), '开始专注');
    assert.equal(await textOf(session, '[data-stat="count"]'), '1');
    assert.match(await textOf(session, '.history-line'), /· 1 分钟$/);

    const stored = rows(
      home,
      'SELECT focus_title, mode, status, planned_seconds, actual_seconds, item_id, ' +
        'expected_end_at - started_at AS planned_ms, ended_at - started_at >= 60000 AS ran FROM pomodoro_sessions',
    );
    assert.deepEqual(stored, [
      {
        focus_title: focusTitle,
        mode: 'focus',
        status: 'completed',
        planned_seconds: 60,
        actual_seconds: 60,
        item_id: null,
        planned_ms: 60000,
        ran: 1,
      },
    ]);

    await go(session, '#/');
    await waitForText(session, '[data-summary="focus"] .summary-value', '1 分钟');
  });

  await withProgram({ home }, async (session) => {
    await go(session, '#/focus');
    await waitForText(session, '.history-title', focusTitle);
    assert.equal(await textOf(session, '[data-stat="history-count"]'), '1 条');
    // The switched phase was kept: the finished focus is not finished again.
    assert.equal(await textOf(session, '[data-phase="badge"]'), '休息中');
    assert.deepEqual(rows(home, 'SELECT count(*) AS n FROM pomodoro_sessions'), [{ n: 1 }]);
  });
});
