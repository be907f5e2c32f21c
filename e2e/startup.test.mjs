// Start-up as the user sees it: the tray, start at log-on, and a start that cannot prepare
// its data folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { makeHome, startBus, waitFor } from './support/webdriver.mjs';
import {
  closeUntilHidden,
  closeWindows,
  mainWindow,
  startProgram,
  startWatcher,
  stopProgram,
  waitForMainWindow,
  waitForWatcherOwner,
  watcherCall,
  windows,
} from './support/program.mjs';

async function withTrayHost(run) {
  const bus = await startBus();
  const watcher = startWatcher(bus);
  try {
    await waitForWatcherOwner(bus);
    return await run(bus, watcher);
  } finally {
    watcher.stop();
    bus.stop();
  }
}

test('the tray item opens the window and its menu ends the program with 0', async () => {
  await withTrayHost(async (bus, watcher) => {
    const program = startProgram({ home: makeHome(), bus });
    try {
      await waitFor(() => watcher.lines.some((line) => line.startsWith('registered')), { what: 'the tray item' });
      assert.equal(await watcherCall(bus, 'tooltip'), '栖羽台 · 本地个人工作台');
      assert.equal(await watcherCall(bus, 'menu'), '打开栖羽台\n退出');

      await waitForMainWindow(true, 'the main window');
      await closeUntilHidden('the main window to hide');
      await watcherCall(bus, 'activate');
      await waitForMainWindow(true, 'Activate to show the window');

      await closeUntilHidden('the main window to hide again');
      await watcherCall(bus, 'menu-click', '打开栖羽台');
      await waitForMainWindow(true, '"打开栖羽台" to show the window');

      await watcherCall(bus, 'menu-click', '退出');
      assert.deepEqual(await program.exited, { code: 0, signal: null });
    } finally {
      await stopProgram(program);
    }
  });
});

test('a start at log-on stays in the tray when a tray host is there', async () => {
  await withTrayHost(async (bus, watcher) => {
    const program = startProgram({ home: makeHome(), bus, args: ['--minimized'] });
    try {
      await waitFor(() => watcher.lines.some((line) => line.startsWith('registered')), { what: 'the tray item' });
      const hidden = await waitFor(mainWindow, { what: 'the main window to exist' });
      assert.equal(hidden.mapped, false);
      await watcherCall(bus, 'activate');
      await waitForMainWindow(true, 'Activate to show the window');
    } finally {
      await stopProgram(program);
    }
  });
});

test('without a tray host a start at log-on shows the window', async () => {
  const bus = await startBus();
  const program = startProgram({ home: makeHome(), bus, args: ['--minimized'] });
  try {
    await waitForMainWindow(true, 'the main window');
  } finally {
    await stopProgram(program);
    bus.stop();
  }
});

test('a data folder that cannot be created ends start-up with status 1 and no main window', async () => {
  const home = makeHome();
  // A file where the per-user data folder should be.
  writeFileSync(join(home, '.local', 'share', 'com.quillharbor.desktop'), 'not a folder');
  const bus = await startBus();
  const cases = [
    { what: 'without a display', env: { DISPLAY: '' } },
    { what: 'with a display, after the message dialog is closed', env: {}, dialog: true },
  ];
  try {
    for (const c of cases) {
      const program = startProgram({ home, bus, env: c.env });
      if (c.dialog) {
        const dialog = await waitFor(async () => (await windows()).find((w) => w.mapped), { what: 'the message dialog' });
        assert.ok(dialog.width < 900, 'only the message dialog shows');
        assert.equal((await windows()).filter((w) => w.width >= 900).length, 0);
        await closeWindows();
      }
      assert.deepEqual(await program.exited, { code: 1, signal: null }, c.what);
      assert.match(
        program.stderr,
        /^failed to initialize data directory: 无法创建默认数据目录：.*\(os error \d+\)\n/m,
        c.what,
      );
    }
  } finally {
    bus.stop();
  }
});
