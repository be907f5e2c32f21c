// Updates in the real program against a loopback HTTPS release server of the test's own
// (e2e/support/updates.mjs): the offer, the download with its progress, the refusals.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';

import { sleep, waitFor } from './support/webdriver.mjs';
import { openSettings, textOf, waitForText } from './support/page.mjs';
import {
  GENERIC_TEXT,
  NETWORK_TEXT,
  NOTES,
  look,
  primary,
  processesOf,
  prompt,
  screenshot,
  server,
  useReleaseServer,
  versionsOf,
  withInstalledProgram,
} from './support/updates.mjs';

useReleaseServer();

test('a newer signed version is offered about 6 s after start, downloads with progress, installs and restarts', async () => {
  server.mode = 'good';
  await withInstalledProgram(async (session, { home, root, mounted }) => {
    await waitFor(() => session.execute('return !!document.querySelector(arguments[0]);', [prompt]), {
      timeout: 20000,
      what: 'the update prompt',
    });
    const waited = Date.now() - mounted;
    assert.ok(waited >= 5500 && waited < 12000, `the prompt came after ${waited} ms`);
    assert.equal(await textOf(session, `${prompt} h2`), '栖羽台 0.1.99');
    assert.equal(await textOf(session, '[data-testid="update-notes"]'), NOTES);
    await look(session, { theme: 'light', width: 1240 });
    screenshot('update-prompt-available-light-1240');
    await look(session, { theme: 'dark', width: 960 });
    screenshot('update-prompt-available-dark-960');

    await session.click(primary);
    const label = await waitForText(session, primary, /^下载中 [1-9]\d*%$/, 'the download button');
    assert.match(label, /^下载中 \d+%$/);
    const bar = await session.execute(
      'return document.querySelector("[role=progressbar]")?.getAttribute("aria-label") ?? null;',
    );
    assert.match(bar, /^更新下载进度 \d+%$/);
    screenshot('update-prompt-downloading-dark-960');

    // "稍后更新" leaves the download running; the card follows it.
    await session.click(`${prompt} [aria-label="稍后更新"]`);
    await openSettings(session, 'about');
    await look(session, { theme: 'light', width: 1240 });
    await waitForText(session, '[data-testid="update-status"]', /^正在下载 \d+%$/, 'the card during the download');
    screenshot('update-card-downloading-light-1240');

    // Between the download's end and the restart the card says what is going on.
    try {
      await waitForText(session, '[data-testid="update-status"]', '正在安装新版本 0.1.99，完成后自动重启…', 'the ready line');
      await sleep(150);
      screenshot('update-card-ready-light-1240');
    } catch {
      // The restart may come first; the log below decides.
    }

    // The restart ends this process; the new version writes its start-up line to the log.
    const log = join(home, '.local', 'state', 'com.quillharbor.desktop', 'logs', 'quillharbor.log');
    await waitFor(() => existsSync(log) && readFileSync(log, 'utf8').includes('栖羽台启动，版本 0.1.99'), {
      timeout: 60000,
      what: 'the new version to start',
    });
    assert.equal(readlinkSync(join(root, 'current')), 'versions/0.1.99');
    assert.deepEqual(versionsOf(root), ['0.1.3', '0.1.99']);
    assert.deepEqual(readdirSync(root).sort(), ['current', 'versions']);
    await waitFor(() => processesOf(join(root, 'versions', '0.1.99', 'bin', 'quillharbor')).length === 1, {
      what: 'the restarted program',
    });
  });
});

test('a package with one flipped byte is refused and nothing is installed', async () => {
  server.mode = 'flipped';
  await withInstalledProgram(async (session, { root }) => {
    await waitFor(() => session.execute('return !!document.querySelector(arguments[0]);', [prompt]), {
      timeout: 20000,
      what: 'the update prompt',
    });
    // "稍后提醒" closes the prompt; the card's "查看并安装" brings it back.
    await session.click(`${prompt} .update-actions .button-secondary`);
    await openSettings(session, 'about');
    await look(session, { theme: 'light', width: 1240 });
    assert.equal(await textOf(session, '[data-testid="update-status"]'), '发现新版本 0.1.99');
    assert.equal(await textOf(session, '[data-testid="update-card"] button'), '查看并安装');
    screenshot('update-card-available-light-1240');
    await session.click('[data-testid="update-card"] button');
    await waitFor(() => session.execute('return !!document.querySelector(arguments[0]);', [prompt]), {
      what: 'the prompt again',
    });
    await session.click(primary);
    await waitForText(session, `${prompt} .update-error`, GENERIC_TEXT, 'the refusal');
    assert.equal(await textOf(session, primary), '重新下载');
    assert.equal(readlinkSync(join(root, 'current')), 'versions/0.1.3');
    assert.deepEqual(versionsOf(root), ['0.1.3']);
    assert.deepEqual(readdirSync(root).sort(), ['current', 'versions']);
    await look(session, { theme: 'light', width: 960 });
    screenshot('update-prompt-error-light-960');

    await session.click(`${prompt} [aria-label="稍后更新"]`);
    await openSettings(session, 'about');
    await look(session, { theme: 'dark', width: 1240 });
    assert.equal(await textOf(session, '[data-testid="update-status"]'), GENERIC_TEXT);
    screenshot('update-card-error-dark-1240');

    // Looking again after the failure offers the version again.
    server.manifestDelay = 2500;
    try {
      await session.click('[data-testid="update-card"] button');
      await waitForText(session, '[data-testid="update-card"] button', '检查中…', 'the busy button');
      assert.equal(await textOf(session, '[data-testid="update-status"]'), '正在连接更新服务…');
      screenshot('update-card-checking-dark-1240');
      await waitFor(() => session.execute('return !!document.querySelector(arguments[0]);', [prompt]), {
        what: 'the prompt after the second check',
      });
      assert.equal(await textOf(session, `${prompt} .update-error`), null);
    } finally {
      server.manifestDelay = 0;
    }
  });
});

test('a stalled download ends in the network text instead of hanging', async () => {
  server.mode = 'stall';
  await withInstalledProgram(async (session, { root }) => {
    await waitFor(() => session.execute('return !!document.querySelector(arguments[0]);', [prompt]), {
      timeout: 20000,
      what: 'the update prompt',
    });
    await session.click(primary);
    // The test programs give up after 3 s without 1 KiB; the release program after 30 s.
    await waitForText(session, `${prompt} .update-error`, NETWORK_TEXT, 'the stall');
    assert.deepEqual(versionsOf(root), ['0.1.3']);
    assert.deepEqual(readdirSync(root).sort(), ['current', 'versions']);
  });
});
