// The start around an update, against the same release server: the first start with the
// guide over an offered update, and a new version that cannot start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';

import { waitFor } from './support/webdriver.mjs';
import { openSettings, waitForText } from './support/page.mjs';
import {
  look,
  primary,
  processesOf,
  prompt,
  screenshot,
  server,
  useReleaseServer,
  versionsOf,
  withInstalledProgram,
  forgetRequests,
  guide,
  present,
} from './support/updates.mjs';

useReleaseServer();

test('at a first start the prompt waits for the guide to close, and only then takes the focus', async () => {
  forgetRequests();
  server.mode = 'good';
  await withInstalledProgram(async (session) => {
    await waitFor(() => session.execute('return document.documentElement.dataset.firstRunDecided === "true";'), {
      what: 'the first-run decision',
    });
    // The silent check has answered once the card (under the guide) names the version.
    await openSettings(session, 'about');
    await waitForText(session, '[data-testid="update-status"]', '发现新版本 0.1.99', 'the silent check');
    await session.execute('location.hash = "#/";');
    assert.equal(await present(session, guide), true);
    assert.equal(await present(session, prompt), false);
    assert.equal(await session.execute('return document.querySelectorAll("[aria-modal=true]").length;'), 1);
    // Nothing of an update holds the focus while only the guide shows (an Enter would start it).
    assert.equal(
      await session.execute('return document.activeElement?.textContent?.includes("下载并安装") ?? false;'),
      false,
    );
    for (const [theme, width] of [['light', 1240], ['dark', 960], ['dark', 1240], ['light', 960]]) {
      await look(session, { theme, width });
      screenshot(`update-first-start-guide-${theme}-${width}`);
    }

    await session.click(`${guide} [data-testid="guide-blank"]`);
    await waitFor(() => present(session, prompt), { what: 'the prompt after the guide' });
    assert.equal(await present(session, guide), false);
    await waitFor(() => session.execute('return document.activeElement?.textContent?.includes("下载并安装") ?? false;'), {
      what: 'the focus on "下载并安装"',
    });
    for (const [theme, width] of [['light', 1240], ['dark', 960], ['dark', 1240], ['light', 960]]) {
      await look(session, { theme, width });
      screenshot(`update-first-start-prompt-${theme}-${width}`);
    }
  }, { keepGuide: true });
});

test('a signed version that cannot start is rolled back and the running version starts again', async () => {
  forgetRequests();
  server.mode = 'broken';
  await withInstalledProgram(async (session, { home, root }) => {
    await waitFor(() => present(session, prompt), { timeout: 20000, what: 'the update prompt' });
    await session.click(primary);
    const log = join(home, '.local', 'state', 'com.quillharbor.desktop', 'logs', 'quillharbor.log');
    const starts = () => (existsSync(log) ? readFileSync(log, 'utf8').split('栖羽台启动，版本 0.1.3').length - 1 : 0);
    // Started by the test, then again by itself after the new version ended at once.
    await waitFor(() => starts() >= 2, { timeout: 60000, what: 'the running version to start again' });
    assert.equal(readlinkSync(join(root, 'current')), 'versions/0.1.3');
    assert.deepEqual(versionsOf(root), ['0.1.3']);
    assert.equal(readFileSync(join(root, 'update-failed'), 'utf8'), '0.1.99\nexited\n3\n');
    await waitFor(() => processesOf(join(root, 'versions', '0.1.3', 'bin', 'quillharbor')).length === 1, {
      what: 'the running version, started again',
    });
  });
});
