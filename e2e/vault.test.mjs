// The credential vault in the real program: the master password set on the settings page,
// a secret saved and copied, lock, a wrong and a right password, a quit that empties the
// clipboard, a restart that reads the secret back, and no trace of either text on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { startBus, waitFor, withProgram } from './support/webdriver.mjs';
import { startWatcher, waitForWatcherOwner, watcherCall } from './support/program.mjs';
import { dataFolderOf, openSettings, waitForText, waitForToast } from './support/page.mjs';
import { makeHome } from './support/webdriver.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));

const MASTER = 'e2e master 密码 2026';
const SECRET = 'account-secret-Zq8!vK';
const CLIENT = 'quillharbor-credentials';

const status = '[data-testid="vault-status-label"]';

async function readClipboard() {
  const { stdout } = await run('/usr/bin/python3', [join(here, 'support', 'clipboard.py'), 'read'], { timeout: 10000 });
  return JSON.parse(stdout);
}

async function setField(session, testid, value) {
  await session.execute(
    `const input = document.querySelector('[data-testid="' + arguments[0] + '"]');
     input.value = ''; input.dispatchEvent(new Event('input'));`,
    [testid],
  );
  await session.type(`[data-testid="${testid}"]`, value);
}

async function submitVault(session, password, confirmation) {
  await session.click('[data-testid="vault-open"]');
  await waitFor(() => session.execute('return !!document.querySelector("[data-testid=vault-password]");'), {
    what: 'the vault dialog',
  });
  await setField(session, 'vault-password', password);
  if (confirmation !== undefined) await setField(session, 'vault-password-confirm', confirmation);
  await session.click('[data-testid="vault-submit"]');
}

// Every file under `dir`, also the web view's storage, the log and the settings.
function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const info = statSync(path, { throwIfNoEntry: false });
    if (!info) continue;
    if (info.isDirectory()) out.push(...filesUnder(path));
    else if (info.isFile()) out.push(path);
  }
  return out;
}

const bytesOf = (text) => Array.from(Buffer.from(text, 'utf8'));

test('master password, saved secret, copy, lock, wrong and right password, quit and restart', async () => {
  const home = makeHome('qh-e2e-vault-');
  const bus = await startBus();
  const watcher = startWatcher(bus);
  try {
    await waitForWatcherOwner(bus);
    const snapshotPath = join(dataFolderOf(home), 'credentials.hold');

    await withProgram({ home, bus }, async (session) => {
      await openSettings(session, 'accounts');
      await waitForText(session, status, '尚未启用');
      await submitVault(session, MASTER, MASTER);
      await waitForToast(session, '账号保险库已打开');
      await waitForText(session, status, '账号可用');
      for (const name of ['credentials.hold', 'vault.salt']) {
        assert.equal(statSync(join(dataFolderOf(home), name)).mode & 0o777, 0o600, name);
      }
      assert.equal(statSync(join(dataFolderOf(home), 'vault.salt')).size, 16);

      // What the account form's save does: one record, then the snapshot written.
      const record = JSON.stringify({ account: 'me@example.com', password: SECRET });
      for (const [command, args] of [
        ['save_store_record', { client: CLIENT, key: 'credential:p1', value: bytesOf(record) }],
        ['save', {}],
      ]) {
        const answer = await session.invoke(`plugin:vault|${command}`, { snapshotPath, ...args });
        assert.equal(answer.ok, true, JSON.stringify(answer));
      }
      // Another path is refused even for the same file name.
      const elsewhere = await session.invoke('plugin:vault|save', { snapshotPath: '/tmp/credentials.hold' });
      assert.equal(elsewhere.ok, false);

      // What the copy buttons do; another program sees the text and the secret hint.
      assert.equal((await session.invoke('plugin:clipboard|write_text', { label: '栖羽台密码', text: SECRET })).ok, true);
      const copied = await readClipboard();
      assert.equal(copied.text, SECRET);
      assert.equal(copied.hint, 'secret');
      assert.deepEqual((await session.invoke('plugin:clipboard|read_text')).value, SECRET);

      await session.click('[data-testid="vault-close"]');
      await waitForToast(session, '账号保险库已关闭');
      await waitForText(session, status, '保险库已关闭');
      const locked = await session.invoke('plugin:vault|get_store_record', { snapshotPath, client: CLIENT, key: 'credential:p1' });
      assert.equal(locked.ok, false);

      await submitVault(session, 'not the master password');
      await waitForText(session, '[data-testid="vault-error"]', '无法打开账号保险库');
      await waitForText(session, status, '保险库已关闭');
      await setField(session, 'vault-password', MASTER);
      await session.click('[data-testid="vault-submit"]');
      await waitForToast(session, '账号保险库已打开');
      await waitForText(session, status, '账号可用');

      // The tray's quit ends the program; the copied secret goes with it.
      await watcherCall(bus, 'menu-click', '退出');
      await waitFor(async () => (await readClipboard()).text === null, { what: 'the clipboard to be empty after quit' });
    });

    await withProgram({ home, bus }, async (session) => {
      await openSettings(session, 'accounts');
      await waitForText(session, status, '保险库已关闭');
      await submitVault(session, MASTER);
      await waitForText(session, status, '账号可用');
      const answer = await session.invoke('plugin:vault|get_store_record', { snapshotPath, client: CLIENT, key: 'credential:p1' });
      assert.equal(answer.ok, true, JSON.stringify(answer));
      assert.equal(Buffer.from(answer.value).toString('utf8'), JSON.stringify({ account: 'me@example.com', password: SECRET }));
    });

    const found = [];
    for (const path of filesUnder(home)) {
      const content = readFileSync(path);
      for (const needle of [MASTER, SECRET, 'me@example.com']) {
        if (content.includes(Buffer.from(needle, 'utf8'))) found.push(`${needle} in ${path}`);
      }
    }
    assert.deepEqual(found, []);
  } finally {
    watcher.stop();
    bus.stop();
  }
});
