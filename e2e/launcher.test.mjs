// The launcher in the real program: a program and a site with a browser profile added through
// the page, started from their cards, and a category deleted with its entries kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { makeHome, waitFor, withProgram } from './support/webdriver.mjs';
import { dataFolderOf, go, textOf, typeInto, waitForText, waitForToast } from './support/page.mjs';

const rows = (home, statement) => {
  const text = execFileSync('sqlite3', ['-json', join(dataFolderOf(home), 'quillharbor.db'), statement], {
    encoding: 'utf8',
  }).trim();
  return text === '' ? [] : JSON.parse(text);
};

// A script that writes its working folder and its argument vector, one a line, to `record`.
function recorder(path, record) {
  writeFileSync(
    path,
    `#!/bin/sh\n{ pwd; printf '%s\\n' "$0" "$@"; } > '${record}.part'\nmv '${record}.part' '${record}'\n`,
  );
  chmodSync(path, 0o755);
}

async function recorded(record) {
  await waitFor(() => existsSync(record), { what: `${record} to be written` });
  const [cwd, ...argv] = readFileSync(record, 'utf8').trimEnd().split('\n');
  return { cwd, argv };
}

const cardNames = (session) =>
  session.execute('return [...document.querySelectorAll(".launch-card .launch-name")].map((e) => e.innerText.trim());');

test('a program and a site open from their cards with the recorded vectors, and a deleted category keeps its entries', async () => {
  const home = makeHome();
  const tools = join(home, 'my tools');
  mkdirSync(tools);
  const program = join(tools, 'report tool; $(touch pwned) &');
  const browser = join(home, 'stand-in-browser');
  const programRecord = join(home, 'program.txt');
  const browserRecord = join(home, 'browser.txt');
  recorder(program, programRecord);
  recorder(browser, browserRecord);

  await withProgram({ home }, async (session) => {
    await go(session, '#/launcher');
    await waitForText(session, '.launcher-empty h2', '这里还没有入口');

    // The browser first, so the site can use it.
    await session.click('[data-action="manage-browsers"]');
    await typeInto(session, 'input[name="browser-name"]', '替身浏览器');
    await typeInto(session, 'input[name="browser-path"]', browser);
    await session.click('[data-action="add-browser"]');
    await waitForText(session, '.browser-row strong', '替身浏览器');
    await waitForText(session, '.browser-default', '默认');
    await session.execute('document.querySelector(".browser-modal [aria-label=\\"关闭\\"]").click();');

    await session.click('[data-action="manage-categories"]');
    await typeInto(session, 'input[name="category-name"]', '工作');
    await session.click('[data-action="create-category"]');
    await waitForText(session, '.category-row strong', '工作');
    await session.execute('document.querySelector(".category-modal [aria-label=\\"关闭\\"]").click();');
    const categoryId = rows(home, 'SELECT id FROM launcher_categories')[0].id;

    // With the rail on the category, a new entry lands in it.
    await session.click(`[data-filter="${categoryId}"]`);
    await session.click('[data-action="add-target"]');
    await typeInto(session, 'input[name="name"]', '报表工具');
    await typeInto(session, 'input[name="address"]', program);
    await session.execute(`
      const save = document.querySelector('[data-action="save-target"]');
      save.click();
      save.click();`);
    await waitForToast(session, '启动项已保存');

    await session.click('[data-action="add-target"]');
    await session.click('[data-type="site"]');
    await typeInto(session, 'input[name="name"]', '内网');
    await typeInto(session, 'input[name="address"]', 'intra.example/home?q=1');
    await session.click('[data-action="save-target"]');
    await waitFor(async () => (await cardNames(session)).length === 2, { what: 'two cards' });

    assert.deepEqual(rows(home, 'SELECT target_type, name, target, category_id, browser_profile_id IS NOT NULL AS has_browser FROM launch_targets ORDER BY name'), [
      { target_type: 'site', name: '内网', target: 'https://intra.example/home?q=1', category_id: categoryId, has_browser: 1 },
      { target_type: 'app', name: '报表工具', target: program, category_id: categoryId, has_browser: 0 },
    ]);

    const [app] = rows(home, "SELECT id FROM launch_targets WHERE target_type = 'app'");
    const [site] = rows(home, "SELECT id FROM launch_targets WHERE target_type = 'site'");
    // A card's selects get their full option lists once the card is reached, keeping the choice.
    const selects = () => session.execute(`
      const card = document.querySelector('[data-target-id="${site.id}"]');
      const category = card.querySelector('select[data-select="category"]');
      const browser = card.querySelector('select[data-select="browser"]');
      return [category.value, category.options.length, browser.selectedOptions[0].text, browser.options.length];`);
    assert.deepEqual(await selects(), [categoryId, 1, '替身浏览器', 1]);
    await session.execute(`document.querySelector('[data-target-id="${site.id}"]').dispatchEvent(new PointerEvent('pointerenter'));`);
    await waitFor(async () => (await selects())[1] === 2, { what: 'the full option lists' });
    assert.deepEqual(await selects(), [categoryId, 2, '替身浏览器', 2]);
    await session.click(`[data-target-id="${app.id}"] .launch-main`);
    await waitForToast(session, '已打开 报表工具');
    assert.deepEqual(await recorded(programRecord), { cwd: tools, argv: [program] });
    assert.equal(existsSync(join(tools, 'pwned')), false);

    await session.click(`[data-target-id="${site.id}"] .launch-main`);
    await waitForToast(session, '已打开 内网');
    assert.deepEqual((await recorded(browserRecord)).argv, [browser, 'https://intra.example/home?q=1']);

    // A refusal of the core reaches the status line as it is.
    await session.invoke('launch_application', { executablePath: 'relative/tool' }).then((answer) =>
      assert.deepEqual(answer, { ok: false, error: '应用路径不存在或不是有效文件', type: 'string' }),
    );

    // The native confirmation is answered yes here; the shell's own test covers the dialog.
    await session.execute('window.confirm = () => Promise.resolve(true);');
    await session.click('[data-action="manage-categories"]');
    await session.click(`[data-category-id="${categoryId}"] [aria-label="删除分组"]`);
    await waitForToast(session, '分组已删除，启动项已移到未分组');
    assert.deepEqual(rows(home, 'SELECT category_id FROM launch_targets'), [{ category_id: null }, { category_id: null }]);
    await session.execute('document.querySelector(".category-modal [aria-label=\\"关闭\\"]").click();');
    assert.equal(await session.execute('return document.querySelector(".rail-button.active").dataset.filter;'), 'all');
    await session.click('[data-filter="__none"]');
    assert.deepEqual((await cardNames(session)).sort(), ['内网', '报表工具']);
    assert.equal(await textOf(session, '[data-filter="__none"] .rail-count'), '2');
  });
});

test('a ".desktop" launcher runs only with the execute bit or from an applications folder, and a browser launcher never takes the address as words', async () => {
  const home = makeHome();
  const tool = join(home, 'tool');
  const record = join(home, 'launched.txt');
  recorder(tool, record);
  const launcher = (path, mode, exec) => {
    writeFileSync(path, `[Desktop Entry]\nType=Application\nName=Tool\nExec=${exec}\n`);
    chmodSync(path, mode);
    return path;
  };
  mkdirSync(join(home, 'Downloads'));
  const downloaded = launcher(join(home, 'Downloads', 'tool.desktop'), 0o644, `"${tool}" %U`);
  const applications = join(home, '.local', 'share', 'applications');
  mkdirSync(applications, { recursive: true });
  const installed = launcher(join(applications, 'tool.desktop'), 0o644, `"${tool}" --installed %U`);
  const log = join(home, 'log');
  const quoted = launcher(join(home, 'quoted.desktop'), 0o755, `sh -c "echo %u >> ${log}"`);

  await withProgram({ home }, async (session) => {
    await go(session, '#/launcher');
    assert.deepEqual(await session.invoke('launch_application', { executablePath: downloaded }), {
      ok: false,
      error: '只允许启动可执行程序或 .desktop 启动器',
      type: 'string',
    });

    assert.equal((await session.invoke('launch_application', { executablePath: installed })).ok, true);
    assert.deepEqual((await recorded(record)).argv, [tool, '--installed']);
    rmSync(record);

    // Once the user marks the downloaded file executable, it is theirs to run.
    chmodSync(downloaded, 0o755);
    assert.equal(
      (await session.invoke('launch_with_browser', { executablePath: downloaded, url: 'https://x.example/a b"c' })).ok,
      true,
    );
    assert.deepEqual((await recorded(record)).argv, [tool, 'https://x.example/a%20b%22c']);

    assert.deepEqual(
      await session.invoke('launch_with_browser', { executablePath: quoted, url: 'http://x/"; touch PWNED; "' }),
      { ok: false, error: '无法启动浏览器：不是有效的 .desktop 启动器', type: 'string' },
    );
    assert.equal(existsSync(log), false);
    assert.equal(existsSync(join(home, 'PWNED')), false);
  });
});
