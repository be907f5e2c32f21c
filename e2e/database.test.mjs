// The database as the page reaches it through the bridge, checked afterwards with SQLite's
// own command-line tool.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { makeHome, withProgram } from './support/webdriver.mjs';

const sqlite = (file, statement) => execFileSync('sqlite3', [file, statement], { encoding: 'utf8' }).trim();

test('the first load creates the migrated database in write-ahead-log mode', async () => {
  const home = makeHome();
  const file = join(home, '.local/share/com.quillharbor.desktop/quillharbor.db');
  const db = `sqlite:${file}`;
  await withProgram({ home }, async (session) => {
    const status = await session.invoke('get_data_directory');
    if (status.ok) assert.equal(status.value.databaseUrl, db, 'the page loads the string the core registered');

    assert.deepEqual(await session.invoke('plugin:sql|load', { db }), { ok: true, value: db });
    assert.equal(statSync(file).mode & 0o777, 0o600);
    // The web view's storage and cache folders are the user's alone, whatever the umask.
    for (const folder of ['.local/share/com.quillharbor.desktop/webview', '.cache/com.quillharbor.desktop/webview']) {
      assert.equal(statSync(join(home, folder)).mode & 0o777, 0o700, folder);
    }

    const rows = await session.invoke('plugin:sql|select', {
      db,
      query: 'SELECT version, description, success FROM _quillharbor_migrations ORDER BY version',
      values: [],
    });
    assert.deepEqual(rows, {
      ok: true,
      value: [
        { version: 1, description: 'create_initial_schema', success: 1 },
        { version: 2, description: 'add_browser_accounts', success: 1 },
        { version: 3, description: 'add_focus_session_title', success: 1 },
        { version: 4, description: 'add_launcher_categories', success: 1 },
        { version: 5, description: 'add_reminders_item_index', success: 1 },
      ],
    });

    const inserted = await session.invoke('plugin:sql|execute', {
      db,
      query:
        'INSERT INTO items (id, item_type, title, timezone, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $5)',
      values: ['i1', 'task', '写周报', 'Asia/Shanghai', 1700000000000],
    });
    assert.equal(inserted.ok, true, inserted.error);
    assert.equal(inserted.value.length, 2);
    assert.equal(inserted.value[0], 1);
    assert.deepEqual(
      await session.invoke('plugin:sql|select', { db, query: 'SELECT title, created_at FROM items', values: [] }),
      { ok: true, value: [{ title: '写周报', created_at: 1700000000000 }] },
    );

    const refused = [
      [{ db: `sqlite:${join(home, 'other.db')}` }, 'plugin:sql|load'],
      [{ db, query: `ATTACH DATABASE '${join(home, 'attached.db')}' AS o`, values: [] }, 'plugin:sql|execute'],
    ];
    for (const [args, name] of refused) {
      const answer = await session.invoke(name, args);
      assert.equal(answer.ok, false, name);
      assert.equal(answer.type, 'string', name);
    }
    assert.equal(existsSync(join(home, 'other.db')), false);
    assert.equal(existsSync(join(home, 'attached.db')), false);

    // Another reader of the same file, while the program holds it open.
    assert.equal(sqlite(file, 'PRAGMA integrity_check;'), 'ok');
    assert.equal(sqlite(file, 'PRAGMA foreign_key_check;'), '');
    assert.equal(sqlite(file, 'PRAGMA journal_mode;'), 'wal');
    assert.equal(sqlite(file, 'SELECT count(*) FROM _quillharbor_migrations WHERE success;'), '5');
    assert.equal(sqlite(file, 'SELECT title FROM items;'), '写周报');
  });
});

// Rows past what one message carries come through the scheme's side door while the core still
// writes them; the page must not be able to tell.
const SAME_ROWS = `
  const [db, done] = arguments;
  const bridge = window.__QUILLHARBOR__;
  const numbers = 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) ';
  const columns = "SELECT i, 'say \\"hi\\" \\\\ 写周报 😀 ' || i AS t, NULL AS z, i * 0.5 AS r, " +
    "CASE WHEN i % 2 THEN 'odd' END AS maybe, X'00FF' AS b FROM n";
  (async () => {
    const large = await bridge.invoke('plugin:sql|select', { db, query: numbers + columns, values: [] });
    const small = [];
    for (const i of [1, 2, 20000, 40000]) {
      const [row] = await bridge.invoke('plugin:sql|select', { db, query: numbers + columns + ' WHERE i = $1', values: [i] });
      small.push([JSON.stringify(large[i - 1]), JSON.stringify(row)]);
    }
    const failed = await bridge
      .invoke('plugin:sql|select', {
        db,
        query: numbers + "SELECT i, CASE WHEN i < 39000 THEN 'row ' || i ELSE abs(-9223372036854775807 - 1) END AS v FROM n",
        values: [],
      })
      .then(() => 'resolved', (error) => [typeof error, String(error)]);
    // Outside the bridge: no key, and an id that was never given.
    const foreign = await fetch('quillharbor://ipc.localhost/answer/' + 'a'.repeat(64), { method: 'POST', body: 'x' })
      .then((response) => response.json())
      .catch((error) => String(error));
    const odd = await bridge.invoke('plugin:sql|select', {
      db, query: 'SELECT 1 AS "__proto__", 2 AS "7", 3 AS b, 4 AS b, 5 AS a', values: [] });
    const oddRow = [JSON.stringify(odd), Object.getPrototypeOf(odd[0]) === Object.prototype];
    const again = await bridge.invoke('plugin:sql|select', { db, query: numbers + columns, values: [] });
    done({ rows: large.length, keys: Object.keys(large[0]), small, failed, foreign, oddRow, again: again.length,
      sameAgain: JSON.stringify(again) === JSON.stringify(large) });
  })().catch((error) => done({ error: String(error) }));`;

test('large selects give the same rows as small ones, and their side door opens only to the bridge', async () => {
  const home = makeHome();
  const file = join(home, '.local/share/com.quillharbor.desktop/quillharbor.db');
  const db = `sqlite:${file}`;
  await withProgram({ home }, async (session) => {
    assert.deepEqual(await session.invoke('plugin:sql|load', { db }), { ok: true, value: db });
    const result = await session.executeAsync(SAME_ROWS, [db]);
    assert.equal(result.error, undefined);
    assert.equal(result.rows, 40000);
    assert.deepEqual(result.keys, ['i', 't', 'z', 'r', 'maybe', 'b']);
    for (const [large, small] of result.small) assert.equal(large, small);
    assert.equal(
      result.small[0][0],
      JSON.stringify({ i: 1, t: 'say "hi" \\ 写周报 😀 1', z: null, r: 0.5, maybe: 'odd', b: [0, 255] }),
    );
    assert.equal(result.failed[0], 'string');
    assert.match(result.failed[1], /integer overflow/);
    assert.deepEqual(result.foreign, {
      ok: false,
      error: 'answer refused: the request does not come from the packaged page',
    });
    // Names that JavaScript treats apart: a prototype's name, a number; a name used twice.
    assert.deepEqual(result.oddRow, ['[{"7":2,"__proto__":1,"b":4,"a":5}]', true]);
    assert.equal(result.again, 40000);
    assert.equal(result.sameAgain, true);
  });
});

// Arguments too long for a message of the web view go to the core as a request's body; the
// command sees the same text, and the door opens only to the bridge.
const LONG_ARGUMENT = `
  const [db, done] = arguments;
  const bridge = window.__QUILLHARBOR__;
  (async () => {
    const text = '"写\\\\\\n😀 '.repeat(600000);
    const [{ n, same }] = await bridge.invoke('plugin:sql|select', {
      db, query: 'SELECT length($1) AS n, $1 = $2 AS same', values: [text, text.slice(0, 100) + text.slice(100)] });
    const refused = await bridge
      .invoke('plugin:sql|execute', { db, query: 'SELECT nope FROM nowhere', values: [text] })
      .then(() => 'resolved', (error) => String(error));
    // Outside the bridge: no key.
    const foreign = await fetch('quillharbor://ipc.localhost/request', {
      method: 'POST', body: JSON.stringify({ name: 'plugin:sql|select', args: { db, query: 'SELECT 1' } }) })
      .then((response) => response.json())
      .catch((error) => String(error));
    // Bodies that hold a Blob, at both doors: the web view ends the program when such a body is
    // read, so they are refused before it is.
    const blobs = [];
    for (const path of ['/request', '/answer/' + 'a'.repeat(64)]) {
      for (const body of [new Blob(['AAAA']), new Blob([]), (() => { const form = new FormData(); form.append('a', new Blob(['x'])); return form; })()]) {
        blobs.push(await fetch('quillharbor://ipc.localhost' + path, {
          method: 'POST', body, headers: { 'Content-Type': 'text/plain;charset=UTF-8;key=' + '0'.repeat(64) } })
          .then((response) => response.json())
          .catch((error) => String(error)));
      }
    }
    const after = await bridge.invoke('plugin:sql|select', { db, query: 'SELECT 2 AS two', values: [] });
    done({ n, same, length: text.length, refused, foreign, blobs, after });
  })().catch((error) => done({ error: String(error) }));`;

test('arguments too long for a message reach the core whole, and their door opens only to the bridge', async () => {
  await withProgram({}, async (session) => {
    const status = await session.invoke('get_data_directory');
    const db = status.value.databaseUrl;
    assert.equal((await session.invoke('plugin:sql|load', { db })).ok, true);
    const result = await session.executeAsync(LONG_ARGUMENT, [db]);
    assert.equal(result.error, undefined);
    // SQLite counts characters; the emoji is two in JavaScript.
    assert.equal(result.n, result.length - 600000);
    assert.equal(result.same, 1);
    assert.match(result.refused, /no such table: nowhere/);
    assert.deepEqual(result.foreign, {
      ok: false,
      error: 'request refused: the request does not come from the packaged page',
    });
    assert.deepEqual(result.blobs, [
      ...Array(3).fill({ ok: false, error: 'request refused: the request does not come from the packaged page' }),
      ...Array(3).fill({ ok: false, error: 'answer refused: the request does not come from the packaged page' }),
    ]);
    assert.deepEqual(result.after, [{ two: 2 }]);
  });
});

// The door for a request's body in pieces: the bridge's own long messages pass through it (the
// test above sends megabytes), nothing else does.
const PIECES_DOOR = `
  const [done] = arguments;
  const bridge = window.__QUILLHARBOR__;
  (async () => {
    const post = (path, body, key) => fetch('quillharbor://ipc.localhost' + path, {
      method: 'POST', body, headers: key === undefined ? {} : { 'Content-Type': 'text/plain;charset=UTF-8;key=' + key } })
      .then((response) => response.json())
      .catch((error) => String(error));
    const refused = [
      await post('/piece', '{"name":'),
      await post('/piece', '{"name":', '0'.repeat(64)),
      await post('/piece', new Blob(['{"name":']), '0'.repeat(64)),
      await post('/piece/' + 'a'.repeat(64), '"x"', '0'.repeat(64)),
      await post('/request/' + 'a'.repeat(64), '}', '0'.repeat(64)),
    ];
    const after = await bridge.invoke('plugin:app|version', {}).then(() => 'answered', (error) => String(error));
    done({ refused, after });
  })().catch((error) => done({ error: String(error) }));`;

test("the door for a request's pieces opens only to the bridge", async () => {
  await withProgram({}, async (session) => {
    const result = await session.executeAsync(PIECES_DOOR, []);
    assert.equal(result.error, undefined);
    assert.deepEqual(result.refused, Array(5).fill({
      ok: false,
      error: 'request refused: the request does not come from the packaged page',
    }));
    assert.equal(result.after, 'answered');
  });
});
