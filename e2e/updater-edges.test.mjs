// Updates that must not happen, against the same release server: a package signed for another
// version, a copy that cannot update itself, and no server at all.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readlinkSync } from 'node:fs';
import { join } from 'node:path';

import { sleep, waitFor } from './support/webdriver.mjs';
import { openSettings, textOf, waitForText } from './support/page.mjs';
import {
  GENERIC_TEXT,
  NETWORK_TEXT,
  look,
  primary,
  prompt,
  screenshot,
  server,
  stopServer,
  useReleaseServer,
  versionsOf,
  withInstalledProgram,
  forgetRequests,
  guide,
  present,
} from './support/updates.mjs';

useReleaseServer();

test('an older package signed as what it is, offered under the newer number, is refused', async () => {
  forgetRequests();
  server.mode = 'mislabelled';
  await withInstalledProgram(async (session, { root }) => {
    await waitFor(() => present(session, prompt), { timeout: 20000, what: 'the update prompt' });
    await session.click(primary);
    await waitForText(session, `${prompt} .update-error`, GENERIC_TEXT, 'the refusal');
    assert.equal(readlinkSync(join(root, 'current')), 'versions/0.1.3');
    assert.deepEqual(versionsOf(root), ['0.1.3']);
    // Refused before the download: the package was never asked for.
    assert.equal(server.requests.filter((url) => url.startsWith('/packages/')).length, 0);
  });
});

test('a copy running from the build tree tells of a newer version but never opens the prompt', async () => {
  forgetRequests();
  server.mode = 'good';
  await withInstalledProgram(async (session) => {
    await openSettings(session, 'about');
    await waitForText(session, '[data-testid="update-status"]', '发现新版本 0.1.99', 'the silent check');
    assert.equal(await present(session, prompt), false);
    assert.equal(
      await textOf(session, '[data-testid="update-note"]'),
      '这份栖羽台由安装它的一方（如系统的软件包管理）负责更新，无法在这里安装新版本。',
    );
    assert.equal(await textOf(session, '[data-testid="update-card"] button'), '检查更新');
    // Asking again says the same and still opens nothing.
    await session.click('[data-testid="update-card"] button');
    await waitForText(session, '[data-testid="update-status"]', '发现新版本 0.1.99', 'the check asked for');
    assert.equal(await present(session, prompt), false);
    for (const [theme, width] of [['light', 1240], ['dark', 960]]) {
      await look(session, { theme, width });
      screenshot(`update-card-managed-${theme}-${width}`);
    }
  }, { fromBuildTree: true });
});

test('without a server the silent check shows nothing and a check asked for gives the network text', async () => {
  await stopServer();
  await withInstalledProgram(async (session) => {
    await openSettings(session, 'about');
    const idle = '启动后会静默检查一次，断网不会影响使用。';
    assert.equal(await textOf(session, '[data-testid="update-status"]'), idle);
    await look(session, { theme: 'light', width: 1240 });
    screenshot('update-card-idle-light-1240');
    // Past the silent check: it failed without a word.
    await sleep(7500);
    assert.equal(await textOf(session, '[data-testid="update-status"]'), idle);
    assert.equal(await session.execute('return !!document.querySelector(arguments[0]);', [prompt]), false);

    await session.click('[data-testid="update-card"] button');
    await waitForText(session, '[data-testid="update-status"]', NETWORK_TEXT, 'the card');
    assert.equal(await textOf(session, '[data-testid="update-card"] button'), '检查更新');
    await look(session, { theme: 'dark', width: 960 });
    screenshot('update-card-network-dark-960');
  });
});
