// Backup and restore in the real program over the real database: the settings page's buttons,
// the native dialogs answered at the keyboard, and SQLite's own tool comparing the tables.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { answerConfirmation, answerOpenDialog, acceptSaveDialog } from './support/dialogs.mjs';
import { dataFolderOf, openSettings, textOf, waitForToast } from './support/page.mjs';
import { makeHome, waitFor, withProgram } from './support/webdriver.mjs';

const corpus = fileURLToPath(new URL('../tests/data/backup/', import.meta.url));
const TABLES = [
  'items',
  'reminders',
  'pomodoro_sessions',
  'browser_profiles',
  'launcher_categories',
  'launch_targets',
  'credential_profiles',
];

const databaseOf = (home) => join(dataFolderOf(home), 'quillharbor.db');
const restorePointsOf = (home) => join(dataFolderOf(home), 'restore-points');
const listing = (folder) => (existsSync(folder) ? readdirSync(folder).sort() : []);

// The rows of the business tables as `sqlite3 .dump` writes them, in a stable order (a
// restore inserts in the backup's order, so row ids and thus the dump's order may differ).
function dumpRows(home) {
  const dump = execFileSync('sqlite3', [databaseOf(home), `.dump ${TABLES.join(' ')}`], {
    encoding: 'utf8',
    maxBuffer: 1 << 30,
  });
  return dump
    .split('\n')
    .filter((line) => line.startsWith('INSERT INTO'))
    .sort();
}

const sqlite = (home, statement) => execFileSync('sqlite3', [databaseOf(home), statement], { encoding: 'utf8' }).trim();

async function sql(session, query, values = []) {
  const { databaseUrl } = (await session.invoke('get_data_directory')).value;
  await session.invoke('plugin:sql|load', { db: databaseUrl });
  const answer = await session.invoke('plugin:sql|execute', { db: databaseUrl, query, values });
  assert.equal(answer.ok, true, `${query}: ${answer.error}`);
  return answer.value;
}

// Every business table gets rows; the child category sorts before its parent, so the backup
// stores it first. `rows` items (with a reminder and a session each) make a restore that
// takes a while.
async function fill(session, tag, rows = 3) {
  // Reminders far ahead, so the reminder poller leaves them alone.
  const at = 4_102_444_800_000;
  await sql(
    session,
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
     INSERT INTO items (id, item_type, title, notes, due_at, all_day, timezone, priority, status, created_at, updated_at)
     SELECT $1 || '-item-' || i, 'task', '写周报 ' || $1 || ' "' || i || '"', CASE WHEN i % 2 THEN NULL ELSE 'a
b' END, $3 + i, 0, 'Asia/Shanghai', 'high', 'pending', $3 + i, $3 + i FROM n`,
    [tag, rows, at],
  );
  await sql(
    session,
    `INSERT INTO reminders (id, item_id, remind_at, offset_minutes, status, created_at, updated_at)
     SELECT replace(id, '-item-', '-rem-'), id, due_at - 600000, 10, 'pending', created_at, updated_at FROM items WHERE id LIKE $1 || '-%'`,
    [tag],
  );
  await sql(
    session,
    `INSERT INTO pomodoro_sessions (id, item_id, focus_title, mode, status, planned_seconds, actual_seconds, started_at)
     SELECT replace(id, '-item-', '-ses-'), id, '专注', 'focus', 'completed', 1500, 1499, created_at FROM items WHERE id LIKE $1 || '-%'`,
    [tag],
  );
  await sql(session, `INSERT INTO browser_profiles VALUES ($1 || '-br', 'Firefox', '/usr/bin/firefox', 1, 0, $2)`, [tag, at]);
  await sql(session, `INSERT INTO launcher_categories VALUES ($1 || '-parent', '父类', NULL, 5, $2, $2)`, [tag, at]);
  await sql(session, `INSERT INTO launcher_categories VALUES ($1 || '-child', '子类', $1 || '-parent', 0, $2, $2)`, [tag, at]);
  await sql(
    session,
    `INSERT INTO launch_targets (id, target_type, name, target, browser_profile_id, favorite, sort_order, created_at, updated_at, category_id, favicon_url)
     VALUES ($1 || '-tgt', 'site', '示例', 'https://example.com/', $1 || '-br', 1, 0, $2, $2, $1 || '-child', 'https://example.com/favicon.ico')`,
    [tag, at],
  );
  await sql(session, `INSERT INTO credential_profiles VALUES ($1 || '-acc', $1 || '-tgt', '账号', $1 || '-ref', 1, $2, $2)`, [tag, at]);
}

// The status line may lie over the buttons; a user would wait for it, the test clicks through.
const press = (session, testid) => session.execute(`document.querySelector('[data-testid="${testid}"]').click();`);

async function exportToHome(session, home) {
  await openSettings(session, 'data');
  await press(session, 'backup-export');
  await acceptSaveDialog();
  await waitFor(async () => (await textOf(session, '.toast')) === '业务数据备份已保存', {
    timeout: 60000,
    what: 'the export',
  });
  const name = listing(home).find((entry) => entry.endsWith('.qhbbackup'));
  assert.match(name, /^栖羽台-\d{4}-\d{2}-\d{2}\.qhbbackup$/);
  return join(home, name);
}

async function startRestore(session, name) {
  await openSettings(session, 'data');
  await press(session, 'backup-restore');
  await answerConfirmation(true);
  await answerOpenDialog(name);
}

test('a restore brings every table back to the exported rows, after a restore point', async () => {
  const home = makeHome();
  // The file dialogs open in the working folder.
  process.chdir(home);
  await withProgram({ home }, async (session) => {
    await fill(session, 'a');
    const exported = dumpRows(home);
    assert.ok(exported.length > 10);

    const file = await exportToHome(session, home);
    assert.equal(statSync(file).mode & 0o777, 0o600);
    assert.match(readFileSync(file, 'utf8'), /^\{"format":"qhb-encrypted-v1","salt":"[^"]+","iv":"[^"]+","ciphertext":"[^"]+"\}$/);

    // Everything changes.
    await sql(session, "UPDATE items SET title = '改了'");
    await sql(session, "DELETE FROM launcher_categories WHERE id = 'a-child'");
    await fill(session, 'b');
    const changed = dumpRows(home);
    assert.notDeepEqual(changed, exported);

    copyFileSync(file, join(home, 'a.qhbbackup'));
    await session.execute('window.__beforeRestore = true;');
    await startRestore(session, 'a.qhbbackup');
    await waitForToast(session, '恢复完成，即将刷新应用');
    // The page reloads, so every store reads the restored tables.
    await waitFor(async () => (await session.execute('return window.__beforeRestore === undefined;')) === true, {
      what: 'the page to reload',
    });

    assert.deepEqual(dumpRows(home), exported);
    assert.equal(sqlite(home, 'PRAGMA foreign_key_check;'), '');
    const points = listing(restorePointsOf(home));
    assert.equal(points.length, 1);
    assert.match(points[0], /^恢复前-\d+\.qhbbackup$/);
    assert.equal(statSync(join(restorePointsOf(home), points[0])).mode & 0o777, 0o600);

    // Restoring the restore point brings back the state before the restore.
    copyFileSync(join(restorePointsOf(home), points[0]), join(home, 'p.qhbbackup'));
    await startRestore(session, 'p.qhbbackup');
    await waitForToast(session, '恢复完成，即将刷新应用');
    // Except the account of the target the first restore removed: its profile went with it.
    const lostAccount = (line) => !line.startsWith("INSERT INTO credential_profiles VALUES('b-acc'");
    await waitFor(async () => JSON.stringify(dumpRows(home)) === JSON.stringify(changed.filter(lostAccount)), {
      what: 'the state before the first restore',
    });
    assert.equal(listing(restorePointsOf(home)).length, 2);
  });
});

test('a damaged backup changes nothing and leaves no restore point', async () => {
  const home = makeHome();
  process.chdir(home);
  await withProgram({ home }, async (session) => {
    await fill(session, 'a');
    const before = dumpRows(home);
    copyFileSync(join(corpus, 'flipped-checksum-digit.qhbbackup'), join(home, 'bad.qhbbackup'));
    await startRestore(session, 'bad.qhbbackup');
    await waitForToast(session, '备份完整性校验失败，文件可能已损坏或被修改');
    assert.deepEqual(dumpRows(home), before);
    assert.deepEqual(listing(restorePointsOf(home)), []);

    // Nested deeper than the web view's engine can serialize: its own message, not the engine's.
    copyFileSync(join(corpus, 'deep-nesting-sealed.qhbbackup'), join(home, 'deep.qhbbackup'));
    await startRestore(session, 'deep.qhbbackup');
    await waitForToast(session, '备份文件格式无效');
    assert.deepEqual(dumpRows(home), before);
    assert.deepEqual(listing(restorePointsOf(home)), []);
  });
});

test('killing the program during a restore leaves the tables as before or as restored', { timeout: 300000 }, async () => {
  const home = makeHome();
  process.chdir(home);
  let seen;
  let killedIn;
  await withProgram({ home }, async (session) => {
    await fill(session, 'a', 3000);
    const file = await exportToHome(session, home);
    const exported = dumpRows(home);
    await sql(session, 'DELETE FROM items');
    await fill(session, 'b', 3000);
    const before = dumpRows(home);
    copyFileSync(file, join(home, 'a.qhbbackup'));

    const driver = session.driver.child.pid;
    const program = Number(execFileSync('ps', ['-o', 'pid=', '--ppid', String(driver)], { encoding: 'utf8' }).trim().split('\n')[0]);
    assert.ok(program > 0);
    await startRestore(session, 'a.qhbbackup');
    // The restore point is written just before the transaction begins; the transaction is open
    // while another connection cannot take the write lock.
    await waitFor(() => listing(restorePointsOf(home)).length === 1, { interval: 5, timeout: 90000, what: 'the restore point' });
    const writeLocked = () => {
      try {
        execFileSync('sqlite3', ['-cmd', '.timeout 0', databaseOf(home), 'BEGIN IMMEDIATE; ROLLBACK;'], { stdio: 'pipe' });
        return false;
      } catch (failure) {
        return /locked|busy/.test(String(failure.stderr));
      }
    };
    const inTransaction = await waitFor(writeLocked, { interval: 2, timeout: 60000, what: 'the restore transaction' }).then(
      () => true,
      () => false,
    );
    process.kill(program, 'SIGKILL');
    await waitFor(() => !existsSync(`/proc/${program}`) || readFileSync(`/proc/${program}/stat`, 'utf8').split(' ')[2] === 'Z', {
      what: 'the program to end',
    });

    // SQLite's journal decides: a transaction cut short leaves nothing behind.
    const after = dumpRows(home);
    seen = JSON.stringify(after) === JSON.stringify(before) ? 'before' : JSON.stringify(after) === JSON.stringify(exported) ? 'restored' : 'mixed';
    assert.notEqual(seen, 'mixed');
    killedIn = inTransaction ? 'inside its transaction' : 'outside its transaction';
    assert.equal(sqlite(home, 'PRAGMA integrity_check;'), 'ok');
  });
  console.log(`the restore was killed ${killedIn} and left the tables ${seen === 'before' ? 'as before' : 'restored'}`);
});
