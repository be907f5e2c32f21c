// A data-folder move in the real program: scheduled from one run, carried out at the next
// start, whose window comes up with the data in the new folder while the old copies go.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { makeHome, waitFor, withProgram } from './support/webdriver.mjs';
import { dataFolderOf } from './support/page.mjs';

const digest = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

test('a scheduled move is in force at the next start and the old copies are removed after it', async () => {
  const home = makeHome();
  const target = join(home, 'disk', '栖羽台数据');
  const oldDir = dataFolderOf(home);
  const point = join(oldDir, 'restore-points', 'big.qhbbackup');
  try {
    await moveAcrossTwoStarts(home, target, oldDir, point);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

async function moveAcrossTwoStarts(home, target, oldDir, point) {
  await withProgram({ home }, async (session) => {
    const { databaseUrl: db } = (await session.invoke('get_data_directory')).value;
    await session.invoke('plugin:sql|load', { db });
    const wrote = await session.invoke('plugin:sql|execute', {
      db,
      query: `INSERT INTO items (id, item_type, title, all_day, timezone, priority, status, created_at, updated_at)
              VALUES ('moved', 'task', '跟着数据走', 0, 'UTC', 'medium', 'pending', 1, 1)`,
      values: [],
    });
    assert.ok(wrote.ok, wrote.error);
    // A restore point large enough that removing the old copies takes a moment.
    mkdirSync(join(oldDir, 'restore-points'), { recursive: true });
    writeFileSync(point, randomBytes(64 * 1048576));
    const scheduled = await session.invoke('schedule_data_directory_change', { path: target });
    assert.ok(scheduled.ok, scheduled.error);
  });
  const pointDigest = digest(point);

  await withProgram({ home }, async (session) => {
    const status = (await session.invoke('get_data_directory')).value;
    assert.equal(status.path, target);
    assert.equal(status.moveFailure ?? null, null);
    const { databaseUrl: db } = status;
    await session.invoke('plugin:sql|load', { db });
    const rows = await session.invoke('plugin:sql|select', { db, query: "SELECT title FROM items WHERE id = 'moved'", values: [] });
    assert.deepEqual(rows.value, [{ title: '跟着数据走' }]);
    assert.equal(digest(join(target, 'restore-points', 'big.qhbbackup')), pointDigest);
    // The old copies go while the program runs; what is not data stays.
    await waitFor(() => !existsSync(join(oldDir, 'quillharbor.db')) && !existsSync(join(oldDir, 'restore-points')), {
      what: 'the old copies to be removed',
    });
    assert.ok(existsSync(join(oldDir, 'data-location.json')));
  });
}
