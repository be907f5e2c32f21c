// The credential vault in the real program: the master password set on the settings page,
// a secret saved and copied, lock, a wrong and a right password, a quit that empties the
// clipboard, a restart that reads the secret back, and no trace of either text on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { startBus, waitFor, withProgram } from './support/webdriver.mjs';
import { startWatcher, waitForWatcherOwner, watcherCall } from './support/program.mjs';
import { dataFolderOf, go, openSettings, waitForText, waitForToast } from './support/page.mjs';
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

const rows = (home, statement) => {
  const text = execFileSync('sqlite3', ['-json', join(dataFolderOf(home), 'quillharbor.db'), statement], {
    encoding: 'utf8',
  }).trim();
  return text === '' ? [] : JSON.parse(text);
};

async function typeInto(session, css, text) {
  await session.type(css, text);
  await waitFor(async () => (await session.execute('return document.querySelector(arguments[0]).value;', [css])) === text, {
    what: `${css} to hold ${text}`,
  });
}

// Clicks once the element is there: a page loads its records after it shows.
async function clickWhenShown(session, css) {
  await waitFor(() => session.execute('return !!document.querySelector(arguments[0]);', [css]), { what: css });
  await session.click(css);
}

const fieldValue = (session, css) => session.execute('return document.querySelector(arguments[0])?.value ?? null;', [css]);

test('master password, an account on a site, copy and its wipe, lock, wrong and right password, quit, restart', async () => {
  const home = makeHome('qh-e2e-vault-');
  const bus = await startBus();
  const watcher = startWatcher(bus);
  try {
    await waitForWatcherOwner(bus);
    const snapshotPath = join(dataFolderOf(home), 'credentials.hold');
    let siteId;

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

      // A site entry and its account, through the launcher page.
      await go(session, '#/launcher');
      await session.click('[data-action="add-target"]');
      await session.click('[data-type="site"]');
      await typeInto(session, 'input[name="name"]', '示例站点');
      await typeInto(session, 'input[name="address"]', 'example.com');
      await session.click('[data-action="save-target"]');
      await waitForToast(session, '启动项已保存');
      siteId = rows(home, 'SELECT id FROM launch_targets')[0].id;
      await clickWhenShown(session, `[data-target-id="${siteId}"] [data-action="accounts"]`);
      await waitForText(session, '[data-testid="account-manager"] .vault-empty strong', '还没有账号');
      await session.click('[data-testid="add-account"]');
      await typeInto(session, '[data-testid="account-label"]', '工作账号');
      await typeInto(session, '[data-testid="account-name"]', 'me@example.com');
      await typeInto(session, '[data-testid="account-password"]', SECRET);
      await session.click('[data-testid="save-account"]');
      await waitForToast(session, '账号已安全保存');
      assert.deepEqual(rows(home, 'SELECT label, is_default FROM credential_profiles'), [{ label: '工作账号', is_default: 1 }]);
      await session.execute('document.querySelector("[data-testid=account-manager] [aria-label=\\"关闭\\"]").click();');

      // Quick copy from the card: another program sees the text and the secret hint, and
      // 30 seconds later the clipboard is empty again.
      await session.click(`[data-target-id="${siteId}"] [data-copy="password"]`);
      await waitForToast(session, '密码已复制，30 秒后清空剪贴板');
      const copied = await readClipboard();
      assert.equal(copied.text, SECRET);
      assert.equal(copied.hint, 'secret');
      await waitFor(async () => (await readClipboard()).text === null, {
        what: 'the clipboard to be wiped after 30 s',
        timeout: 40000,
        interval: 1000,
      });

      // Another path is refused even for the same file name.
      const elsewhere = await session.invoke('plugin:vault|save', { snapshotPath: '/tmp/credentials.hold' });
      assert.equal(elsewhere.ok, false);

      await openSettings(session, 'accounts');
      await session.click('[data-testid="vault-close"]');
      await waitForToast(session, '账号保险库已关闭');
      await waitForText(session, status, '保险库已关闭');
      const locked = await session.invoke('plugin:vault|get_store_record', { snapshotPath, client: CLIENT, key: 'credential:x' });
      assert.equal(locked.ok, false);

      await submitVault(session, 'not the master password');
      await waitForText(session, '[data-testid="vault-error"]', '无法打开账号保险库');
      await waitForText(session, status, '保险库已关闭');
      await setField(session, 'vault-password', MASTER);
      await session.click('[data-testid="vault-submit"]');
      await waitForToast(session, '账号保险库已打开');
      await waitForText(session, status, '账号可用');

      // A copy, then the tray's quit well within the 30 s: the copy goes with the program.
      await go(session, '#/launcher');
      await clickWhenShown(session, `[data-target-id="${siteId}"] [data-copy="account"]`);
      await waitForToast(session, '账号已复制，30 秒后清空剪贴板');
      assert.equal((await readClipboard()).text, 'me@example.com');
      await watcherCall(bus, 'menu-click', '退出');
      await waitFor(async () => (await readClipboard()).text === null, { what: 'the clipboard to be empty after quit' });
    });

    await withProgram({ home, bus }, async (session) => {
      await go(session, '#/launcher');
      await clickWhenShown(session, `[data-target-id="${siteId}"] [data-copy="password"]`);
      await waitForToast(session, '请先打开账号保险库');
      await openSettings(session, 'accounts');
      await waitForText(session, status, '保险库已关闭');
      await submitVault(session, MASTER);
      await waitForText(session, status, '账号可用');
      await go(session, '#/launcher');
      await clickWhenShown(session, `[data-target-id="${siteId}"] [data-action="accounts"]`);
      await clickWhenShown(session, '[data-testid="account-manager"] [aria-label="编辑账号"]');
      await waitFor(async () => (await fieldValue(session, '[data-testid="account-name"]')) === 'me@example.com', {
        what: 'the saved account to be read back',
      });
      assert.equal(await fieldValue(session, '[data-testid="account-password"]'), SECRET);
      await session.execute('document.querySelector("[data-testid=account-manager] [aria-label=\\"关闭\\"]").click();');
    });

    const found = [];
    for (const path of filesUnder(home)) {
      let content;
      try {
        content = readFileSync(path);
      } catch (error) {
        // The web engine's helpers may still remove a journal of theirs after the program ended.
        if (error.code === 'ENOENT') continue;
        throw error;
      }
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
