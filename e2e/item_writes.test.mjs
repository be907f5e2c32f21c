// Item writes against kills: the program is killed again and again while the page saves items
// with reminders, and no item is ever left without the reminder it was saved with.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { basename, join } from 'node:path';

import { binary, Driver, homeEnv, makeHome, sleep, startBus, waitFor } from './support/webdriver.mjs';
import { dataFolderOf, go } from './support/page.mjs';

const rows = (home, statement) => {
  const text = execFileSync('sqlite3', ['-json', join(dataFolderOf(home), 'quillharbor.db'), statement], {
    encoding: 'utf8',
  }).trim();
  return text === '' ? [] : JSON.parse(text);
};

// The program that the driver started for this session: a child of the driver.
function programPid(driver) {
  const out = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(driver.child.pid)], { encoding: 'utf8' });
  const name = basename(binary).slice(0, 15);
  const line = out.split('\n').find((each) => each.trim().endsWith(name));
  return line === undefined ? null : Number(line.trim().split(/\s+/)[0]);
}

// True once the process is gone or a zombie, whose descriptors (and locks) are closed.
function programEnded(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

// Saves items through the editor one after the other for as long as the page lives, each for
// tomorrow with a reminder ten minutes before.
const saveLoop = `
  const round = arguments[0];
  const pause = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const set = (css, value, type) => {
    const field = document.querySelector(css);
    field.value = value;
    field.dispatchEvent(new Event(type, { bubbles: true }));
  };
  const tomorrow = new Date(Date.now() + 86400000);
  const date = tomorrow.getFullYear() + '-' + String(tomorrow.getMonth() + 1).padStart(2, '0') + '-' +
    String(tomorrow.getDate()).padStart(2, '0');
  (async () => {
    for (let n = 0; ; n++) {
      document.querySelector('button[data-action="create"]').click();
      while (!document.querySelector('[role="dialog"] input[name="title"]')) await pause();
      set('input[name="title"]', 'kill ' + round + '.' + n, 'input');
      set('input[name="date"]', date, 'input');
      set('select[name="lead"]', '10', 'change');
      await pause();
      document.querySelector('button.composer-submit').click();
      while (document.querySelector('[role="dialog"]')) await pause();
      window.__saved = n + 1;
    }
  })();`;

test('no item is left without its reminder after twenty kills during saves', { timeout: 300_000 }, async () => {
  const home = makeHome();
  const bus = await startBus();
  try {
    for (let round = 0; round < 20; round++) {
      const driver = await Driver.start(homeEnv(home, { DBUS_SESSION_BUS_ADDRESS: bus.address }));
      try {
        const session = await driver.newSession();
        await session.waitMounted();
        await session.dismissGuide();
        await go(session, '#/tasks');
        await waitFor(() => session.execute('return !!document.querySelector(\'button[data-action="create"]\');'), {
          what: 'the task list',
        });
        await session.execute(saveLoop, [round]);
        await waitFor(async () => (await session.execute('return window.__saved ?? 0;')) >= 1, {
          what: 'a first save',
        });
        // Somewhere inside a later save.
        await sleep(50 + ((round * 137) % 400));
        const pid = programPid(driver);
        assert.notEqual(pid, null, 'the program runs under the driver');
        process.kill(pid, 'SIGKILL');
        // The data folder's lock goes with the process; the next round's start must not find
        // it still held by a process that is only on its way out.
        await waitFor(() => programEnded(pid), { what: 'the killed program to end' });
      } finally {
        await driver.stop();
      }
    }
  } finally {
    bus.stop();
  }

  const saved = rows(home, 'SELECT count(*) AS n FROM items')[0].n;
  assert.ok(saved >= 20, `items were saved (${saved})`);
  assert.deepEqual(
    rows(home, 'SELECT title FROM items i WHERE NOT EXISTS (SELECT 1 FROM reminders r WHERE r.item_id = i.id)'),
    [],
  );
});
