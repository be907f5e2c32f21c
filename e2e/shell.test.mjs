// The real program under WebKitWebDriver: window, packed page, bridge and close to tray.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { makeHome, sleep, waitFor, withProgram } from './support/webdriver.mjs';
import { closeWindow, closeWindows, waitForMainWindow, windows } from './support/program.mjs';

test('the main window shows the packed page under its policy', async () => {
  await withProgram({}, async (session) => {
    assert.equal(await session.title(), '栖羽台');
    const rect = await session.windowRect();
    assert.deepEqual([rect.width, rect.height], [1240, 800]);
    assert.equal(await session.url(), 'quillharbor://localhost/index.html#/');
    assert.equal(await session.execute('return document.documentElement.lang;'), 'zh-CN');
    assert.equal(await session.execute('return document.querySelector("#app").children.length > 0;'), true);
    assert.equal(
      await session.execute('return [typeof crypto.subtle, typeof crypto.randomUUID, isSecureContext].join(" ");'),
      'object function true',
    );

    // A script the page did not ship must not run: the policy has no inline scripts.
    const inline = await session.executeAsync(`
      const done = arguments[0];
      let violated = false;
      document.addEventListener('securitypolicyviolation', () => { violated = true; });
      const script = document.createElement('script');
      script.textContent = 'window.__injectedRan = true;';
      document.head.appendChild(script);
      setTimeout(() => done({ ran: window.__injectedRan === true, violated }), 300);`);
    assert.deepEqual(inline, { ran: false, violated: true });
  });
});

test('the bridge answers with values and rejects with plain strings', async () => {
  await withProgram({}, async (session) => {
    const cases = [
      { name: 'plugin:app|version', args: {}, value: '0.1.3' },
      { name: 'plugin:path|join', args: { paths: ['/home/user', '栖羽台数据'] }, value: '/home/user/栖羽台数据' },
      { name: 'x', args: {}, error: 'Command x not found' },
      { name: 'Get_data_directory', args: {}, error: 'Command Get_data_directory not found' },
      { name: 'plugin:process|exit', args: {}, error: 'Command plugin:process|exit not allowed by ACL' },
      { name: 'plugin:log|log', args: {}, error: 'Command plugin:log|log not allowed by ACL' },
      { name: 'plugin:app|register_listener', args: {}, error: 'Command plugin:app|register_listener not found' },
      {
        name: 'set_reminder_attention',
        args: { active: 'true' },
        error: 'invalid args `active` for command `set_reminder_attention`: invalid type: string "true", expected a boolean',
      },
      {
        name: 'write_backup_file',
        args: { content: 'x' },
        error: 'invalid args `path` for command `write_backup_file`: command write_backup_file missing required key path',
      },
      {
        name: 'save_report_export',
        args: { path: '/tmp/r.png', bytes: [1, 256] },
        error: 'invalid args `bytes` for command `save_report_export`: invalid value: integer `256`, expected u8',
      },
    ];
    for (const c of cases) {
      const answer = await session.invoke(c.name, c.args);
      if (c.error) {
        assert.deepEqual(answer, { ok: false, error: c.error, type: 'string' }, c.name);
      } else {
        assert.deepEqual(answer, { ok: true, value: c.value }, c.name);
      }
    }

    // A message that does not carry this launch's key reaches nothing.
    const forged = await session.executeAsync(`
      const done = arguments[0];
      window.webkit.messageHandlers.quillharbor
        .postMessage(JSON.stringify({ name: 'plugin:app|version', args: {} }))
        .then((answer) => done(JSON.parse(answer)), (error) => done({ thrown: String(error) }));`);
    assert.equal(forged.ok, false);
    assert.match(forged.error, /^Command plugin:app\|version refused/);
  });
});

test('page storage written in one run is there in the next', async () => {
  const home = makeHome();
  await withProgram({ home }, async (session) => {
    await session.execute('localStorage.setItem("quillharbor.e2e", "保存的值");');
    // Local storage reaches the disk shortly after the write.
    await sleep(1500);
  });
  await withProgram({ home }, async (session) => {
    assert.equal(await session.execute('return localStorage.getItem("quillharbor.e2e");'), '保存的值');
  });
});

test('the main window belongs to the desktop entry', async () => {
  const entry = readFileSync(new URL('../packaging/com.quillharbor.desktop.desktop', import.meta.url), 'utf8');
  const wmClass = entry.match(/^StartupWMClass=(.*)$/m)?.[1];
  assert.equal(wmClass, 'com.quillharbor.desktop');
  await withProgram({}, async () => {
    const main = await waitForMainWindow(true, 'the main window to be shown');
    // Docks match both parts of WM_CLASS against the entry: the instance and the class.
    assert.deepEqual(main.wmClass, [wmClass, wmClass]);
  });
});

test('closing the main window hides it and the program keeps running', async () => {
  await withProgram({}, async (session) => {
    await waitForMainWindow(true, 'the main window to be shown');
    await closeWindows();
    await waitForMainWindow(false, 'the main window to be hidden');
    await waitFor(async () => (await session.execute('return document.visibilityState;')) === 'hidden', {
      what: 'the page to be hidden',
    });
    // The page still runs and answers.
    assert.deepEqual(await session.invoke('plugin:app|version'), { ok: true, value: '0.1.3' });

    // A reminder brings the window back.
    assert.deepEqual(await session.invoke('set_reminder_attention', { active: true }), { ok: true, value: null });
    await waitForMainWindow(true, 'the main window to come back');
    assert.deepEqual(await session.invoke('set_reminder_attention', { active: false }), { ok: true, value: null });
  });
});

// A stand-in web browser: the desktop's handler for http, https and mailto links writes
// each address it is given to a file.
function installStandInBrowser(home) {
  const applications = join(home, '.local', 'share', 'applications');
  mkdirSync(applications, { recursive: true });
  const opened = join(home, 'opened.txt');
  writeFileSync(
    join(applications, 'stand-in-browser.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Stand-in browser',
      `Exec=sh -c 'printf "%%s\\\\n" "$1" >> ${opened}' sh %u`,
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;',
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  writeFileSync(
    join(home, '.config', 'mimeapps.list'),
    [
      '[Default Applications]',
      'x-scheme-handler/http=stand-in-browser.desktop',
      'x-scheme-handler/https=stand-in-browser.desktop',
      'x-scheme-handler/mailto=stand-in-browser.desktop',
      '',
    ].join('\n'),
  );
  return () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
}

test('the web view never leaves the packaged page; outside links go to the desktop', async () => {
  const home = makeHome();
  const opened = installStandInBrowser(home);
  await withProgram({ home }, async (session) => {
    const page = 'quillharbor://localhost/index.html#/';
    for (const target of ['https://example.invalid/', 'file:///etc/hostname', 'about:blank']) {
      await session.execute('location.href = arguments[0];', [target]);
      await sleep(400);
      assert.equal(await session.url(), page, target);
    }
    assert.equal(await session.execute('return window.open("https://example.invalid/popup") === null;'), true);

    // A link meant for a new window opens in the desktop's browser instead.
    await session.execute(`
      const link = document.createElement('a');
      link.id = 'outside';
      link.href = 'https://example.invalid/from-link';
      link.target = '_blank';
      link.textContent = 'outside';
      document.body.prepend(link);`);
    await session.click('#outside');
    await waitFor(() => opened().includes('https://example.invalid/from-link'), { what: 'the link to be opened' });
    assert.equal(await session.url(), page);

    // The opener service keeps to its scope.
    assert.deepEqual(await session.invoke('plugin:opener|open_url', { url: 'mailto:someone@example.invalid' }), {
      ok: true,
      value: null,
    });
    await waitFor(() => opened().includes('mailto:someone@example.invalid'), { what: 'the mail link to be opened' });
    assert.deepEqual(await session.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }), {
      ok: false,
      error: '不允许打开该地址：file:///etc/passwd',
      type: 'string',
    });
  });
});

test('the page waits for the answer of a native confirmation', async () => {
  await withProgram({}, async (session) => {
    assert.equal(
      await session.execute(`
        const answer = window.confirm('确定删除这条记录吗？');
        window.__confirmAnswer = 'pending';
        answer.then((value) => { window.__confirmAnswer = value; });
        return answer instanceof Promise;`),
      true,
    );
    const dialog = await waitFor(async () => (await windows()).find((w) => w.mapped && w.width < 900), {
      what: 'the confirmation dialog',
    });
    assert.equal(await session.execute('return window.__confirmAnswer;'), 'pending');
    await closeWindow(dialog.id);
    await waitFor(async () => (await session.execute('return window.__confirmAnswer;')) === false, {
      what: 'the declined answer',
    });
  });
});
