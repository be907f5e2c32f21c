// The core under hostile conditions in the real program: quitting while a statement never
// ends, and a machine whose locale is not Chinese.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { basename } from 'node:path';

import { binary, Driver, homeEnv, makeHome, sleep, startBus, waitFor, withProgram } from './support/webdriver.mjs';
import { settingsFileOf } from './support/page.mjs';

// The program that the driver started for this session: a child of the driver.
function programPid(driver) {
  const out = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(driver.child.pid)], { encoding: 'utf8' });
  const name = basename(binary).slice(0, 15);
  const line = out.split('\n').find((each) => each.trim().endsWith(name));
  return line === undefined ? null : Number(line.trim().split(/\s+/)[0]);
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

test('SIGTERM ends the program in order while a statement never ends', async () => {
  const home = makeHome();
  const bus = await startBus();
  const driver = await Driver.start(homeEnv(home, { DBUS_SESSION_BUS_ADDRESS: bus.address }));
  try {
    const session = await driver.newSession();
    await session.waitMounted();
    const status = await session.invoke('get_data_directory');
    assert.equal(status.ok, true);
    const db = status.value.databaseUrl;
    assert.equal((await session.invoke('plugin:sql|load', { db })).ok, true);
    // A setting changed just before the end must still reach the file.
    const loaded = await session.invoke('plugin:store|load', { path: 'settings.json' });
    assert.equal(loaded.ok, true);
    await session.execute(
      `window.__QUILLHARBOR__.invoke('plugin:sql|select', { db: arguments[0],
         query: 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c' });`,
      [db],
    );
    await sleep(300);
    const set = await session.invoke('plugin:store|set', { rid: loaded.value, key: 'e2eLastWord', value: '再见' });
    assert.equal(set.ok, true);

    const pid = programPid(driver);
    assert.notEqual(pid, null, 'the program runs under the driver');
    const sent = Date.now();
    process.kill(pid, 'SIGTERM');
    await waitFor(() => !alive(pid), { timeout: 5000, what: 'the program to end' });
    assert.ok(Date.now() - sent < 5000, 'ended within seconds');
    assert.ok(existsSync(settingsFileOf(home)));
    assert.equal(JSON.parse(readFileSync(settingsFileOf(home), 'utf8')).e2eLastWord, '再见');
  } finally {
    await driver.stop();
    bus.stop();
  }
});

test('the web view speaks Chinese on a machine whose locale is C', async () => {
  await withProgram({ env: { LANG: 'C', LC_ALL: 'C', LANGUAGE: '' } }, async (session) => {
    const seen = await session.execute(`return {
      language: navigator.language,
      locale: new Intl.DateTimeFormat().resolvedOptions().locale,
      date: new Date(2026, 0, 2, 9, 5).toLocaleDateString(),
      time: new Date(2026, 0, 2, 9, 5).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' }),
    };`);
    assert.equal(seen.language, 'zh-CN');
    assert.match(seen.locale, /^zh/);
    assert.equal(seen.date, '2026/1/2');
    assert.equal(seen.time, '09:05');
  });
});

test('a reload while the earlier page\'s statement never ends leaves the database to the new page', async () => {
  await withProgram({}, async (session) => {
    const status = await session.invoke('get_data_directory');
    const db = status.value.databaseUrl;
    assert.equal((await session.invoke('plugin:sql|load', { db })).ok, true);
    await session.invoke('plugin:sql|execute', { db, query: 'BEGIN IMMEDIATE' });
    await session.execute(
      `window.__QUILLHARBOR__.invoke('plugin:sql|select', { db: arguments[0],
         query: 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c' });`,
      [db],
    );
    // Answered after the endless statement reached the core: messages are handled in order.
    assert.equal((await session.invoke('plugin:app|version')).ok, true);
    await session.request('POST', '/refresh', {});
    await session.waitMounted();
    assert.deepEqual(await session.invoke('plugin:sql|load', { db }), { ok: true, value: db });
    // The old page's transaction is gone: the new page begins its own.
    assert.equal((await session.invoke('plugin:sql|execute', { db, query: 'BEGIN IMMEDIATE' })).ok, true);
    assert.equal((await session.invoke('plugin:sql|execute', { db, query: 'ROLLBACK' })).ok, true);
  });
});

test('every large select arrives while the page is too busy to fetch it for a while', async () => {
  await withProgram({}, async (session) => {
    const status = await session.invoke('get_data_directory');
    const db = status.value.databaseUrl;
    assert.equal((await session.invoke('plugin:sql|load', { db })).ok, true);
    const result = await session.executeAsync(
      `const [db, done] = arguments;
       const query = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8000) " +
         "SELECT i, printf('%.*c', 100, 'x') AS t FROM n";
       const answers = [];
       for (let k = 0; k < 40; k++) {
         answers.push(window.__QUILLHARBOR__.invoke('plugin:sql|select', { db, query }).then(
           (rows) => rows.length, (error) => String(error)));
       }
       // The page is busy while the core writes the answers and hands out their ids.
       const until = Date.now() + 3000;
       while (Date.now() < until) {}
       Promise.all(answers).then(done);`,
      [db],
    );
    assert.deepEqual(result, Array(40).fill(8000));
  });
});
