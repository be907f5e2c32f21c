// Screenshots of the vault's dialog and the settings accounts section in the real program,
// light and dark, at 1,240 and 960 px: `e2e/run build/quillharbor e2e/vault_screenshots.mjs`
// (under the display it sets up). Pictures go to e2e/out/screenshots/.
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { makeHome, sleep, waitFor, withProgram } from './support/webdriver.mjs';
import { go, openSettings, waitForText, waitForToast } from './support/page.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const outDir = join(root, 'e2e', 'out', 'screenshots');

async function shoot(session, name, width) {
  execFileSync('xdotool', ['search', '--name', '^栖羽台$', 'windowmove', '--sync', '0', '0', 'windowsize', '--sync', String(width), '800']);
  await sleep(400);
  execFileSync('import', ['-window', 'root', '-crop', `${width}x800+0+0`, join(outDir, `${name}-${width}.png`)]);
}

async function setTheme(session, theme) {
  await openSettings(session, 'appearance');
  await session.click(`[data-theme-option="${theme}"]`);
  await sleep(300);
}

test('vault screenshots', async () => {
  mkdirSync(outDir, { recursive: true });
  await withProgram({ home: makeHome('qh-vault-shots-') }, async (session) => {
    for (const theme of ['light', 'dark']) {
      await setTheme(session, theme);
      await openSettings(session, 'accounts');
      await waitFor(() => session.execute('return !!document.querySelector("[data-testid=vault-open]");'), {
        what: 'the vault button',
      });
      for (const width of [1240, 960]) await shoot(session, `vault-section-${theme}`, width);
      await session.click('[data-testid="vault-open"]');
      await session.type('[data-testid="vault-password"]', 'short');
      await session.click('[data-testid="vault-submit"]');
      await waitForText(session, '[data-testid="vault-error"]', '主密码至少需要 10 个字符');
      for (const width of [1240, 960]) await shoot(session, `vault-dialog-${theme}`, width);
      await session.execute('document.querySelector(".vault-backdrop").dispatchEvent(new MouseEvent("mousedown", {bubbles: true}));');
    }

    // The account manager: empty, the form, and a list of two.
    await openSettings(session, 'accounts');
    await session.click('[data-testid="vault-open"]');
    await session.type('[data-testid="vault-password"]', 'screenshot master');
    await session.type('[data-testid="vault-password-confirm"]', 'screenshot master');
    await session.click('[data-testid="vault-submit"]');
    await waitForToast(session, '账号保险库已打开');
    await go(session, '#/launcher');
    await session.click('[data-action="add-target"]');
    await session.click('[data-type="site"]');
    await session.type('input[name="name"]', '示例站点');
    await session.type('input[name="address"]', 'example.com');
    await session.click('[data-action="save-target"]');
    await waitForToast(session, '启动项已保存');
    await session.click('[data-action="accounts"]');
    await waitForText(session, '[data-testid="account-manager"] .vault-empty strong', '还没有账号');
    for (const theme of ['dark']) for (const width of [1240, 960]) await shoot(session, `account-manager-empty-${theme}`, width);
    for (const [label, account] of [['工作账号', 'me@work.example'], ['个人账号', 'me@home.example']]) {
      await session.click('[data-testid="add-account"]');
      await session.type('[data-testid="account-label"]', label);
      await session.type('[data-testid="account-name"]', account);
      await session.type('[data-testid="account-password"]', 'a password');
      if (label === '工作账号') for (const width of [1240, 960]) await shoot(session, 'account-form-dark', width);
      await session.click('[data-testid="save-account"]');
      await waitFor(() => session.execute('return !!document.querySelector("[data-testid=add-account]");'), {
        what: 'the list after the save',
      });
    }
    for (const width of [1240, 960]) await shoot(session, 'account-manager-list-dark', width);
    await session.execute('document.querySelector("[data-testid=account-manager] [aria-label=\\"关闭\\"]").click();');
    await setTheme(session, 'light');
    await go(session, '#/launcher');
    await sleep(500);
    for (const width of [1240, 960]) await shoot(session, 'launcher-card-accounts-light', width);
    await session.click('[data-action="accounts"]');
    await sleep(300);
    for (const width of [1240, 960]) await shoot(session, 'account-manager-list-light', width);
  });
});
