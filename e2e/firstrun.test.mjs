// The first-run guide, the sample workspace and the diagnostic log in the real program: what
// a first start shows, what the sample fills and its clear leaves, the replay, and a page
// error travelling into an exported log beside the core's own lines.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { saveUnderPath } from './support/dialogs.mjs';
import { makeHome, waitFor, withProgram } from './support/webdriver.mjs';
import { dataFolderOf, go, openSettings, textOf, waitForText, waitForToast } from './support/page.mjs';

const GUIDE = '[role="dialog"][aria-labelledby="first-run-title"]';

const rows = (home, statement) => {
  const text = execFileSync('sqlite3', ['-json', join(dataFolderOf(home), 'quillharbor.db'), statement], {
    encoding: 'utf8',
  }).trim();
  return text === '' ? [] : JSON.parse(text);
};

const texts = (session, css) =>
  session.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText.trim());', [css]);

async function waitForListed(session, css, title) {
  await waitFor(async () => (await texts(session, css)).includes(title), { what: `${css} to list ${title}` });
}

const guideShown = (session) => session.execute('return document.querySelector(arguments[0]) !== null;', [GUIDE]);

async function decided(session) {
  await waitFor(() => session.execute('return document.documentElement.dataset.firstRunDecided === "true";'), {
    what: 'the first-run decision',
  });
}

// Answers the page's next confirmations with yes, as the user would in the native dialog.
const agreeToConfirmations = (session) => session.execute('window.confirm = async () => true;');

// The save dialog is the toolkit's own window, titled after the program; its name field
// has the keyboard focus when it opens.
async function typeIntoSaveDialog(path) {
  const dialog = await waitFor(
    () => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^quillharbor$'], { encoding: 'utf8' })
          .trim()
          .split('\n')[0];
      } catch {
        return false;
      }
    },
    { what: 'the save dialog' },
  );
  await saveUnderPath(dialog, path);
}

// Takes the marks of the page that is shown, so waiting for them again waits for the next load.
const forgetMount = (session) =>
  session.execute('delete document.documentElement.dataset.appMounted; delete document.documentElement.dataset.firstRunDecided;');

async function reloadAndDecide(session) {
  await session.execute('delete document.documentElement.dataset.firstRunDecided; location.reload();');
  await session.waitMounted();
  await decided(session);
}

test('a first start shows the guide; the sample fills the pages and its clear keeps what the user added', async () => {
  const home = makeHome();
  await withProgram({ home, keepGuide: true }, async (session) => {
    await decided(session);
    assert.equal(await guideShown(session), true);
    assert.equal(await textOf(session, '#first-run-title'), '先走完一条简单的工作路径');

    await session.click('[data-testid="guide-sample"]');
    await waitFor(async () => !(await guideShown(session)), { what: 'the guide to close after the sample load' });

    await waitForListed(session, '.dashboard-view .item-title', '处理今天的核心任务');
    await go(session, '#/tasks');
    await waitForListed(session, '.item-title', '准备下周工作清单');
    await go(session, '#/focus');
    await waitForListed(session, '.history-title', '复盘与收尾');
    await go(session, '#/launcher');
    await waitForListed(session, '.launch-name', '团队文档（示例）');
    await waitForListed(session, '.launch-name', '项目看板（示例）');
    assert.deepEqual(
      rows(home, 'SELECT t.name, t.target, c.name AS category FROM launch_targets t JOIN launcher_categories c ON c.id = t.category_id ORDER BY t.name').map(
        (row) => [row.name, row.target, row.category],
      ),
      [
        ['团队文档（示例）', 'https://example.com/', '示例 · 工作入口'],
        ['项目看板（示例）', 'https://example.com/', '示例 · 工作入口'],
      ],
    );
    assert.equal(rows(home, 'SELECT COUNT(*) AS n FROM items')[0].n, 5);

    // The user's own record, made while the sample is on.
    const { databaseUrl } = (await session.invoke('get_data_directory')).value;
    const now = Date.now();
    const added = await session.invoke('plugin:sql|execute', {
      db: databaseUrl,
      query:
        'INSERT INTO items (id, item_type, title, notes, start_at, end_at, due_at, all_day, timezone, priority, status, ' +
        "recurrence_rule, completed_at, created_at, updated_at) VALUES ($1, 'task', $2, NULL, $3, NULL, $3, 0, 'UTC', " +
        "'low', 'pending', NULL, NULL, $3, $3)",
      values: ['user-item-1', '我自己的待办', now],
    });
    assert.equal(added.ok, true, JSON.stringify(added));

    await openSettings(session, 'data');
    await waitForText(session, '[data-testid="sample-card"] .card-kicker', '示例数据模式已开启');
    await agreeToConfirmations(session);
    await forgetMount(session);
    await session.click('[data-testid="sample-clear"]');
    await waitForToast(session, '示例数据已清除，即将刷新应用');
    // The page reloads on its own after the toast.
    await session.waitMounted();
    await decided(session);

    assert.deepEqual(rows(home, 'SELECT title FROM items').map((row) => row.title), ['我自己的待办']);
    assert.equal(rows(home, 'SELECT COUNT(*) AS n FROM pomodoro_sessions')[0].n, 0);
    assert.equal(rows(home, 'SELECT COUNT(*) AS n FROM launch_targets')[0].n, 0);
    assert.equal(rows(home, 'SELECT COUNT(*) AS n FROM launcher_categories')[0].n, 0);
    assert.equal(await guideShown(session), false);
  });
});

test('"重新查看引导" shows the guide after the reload, and closing it ends the replay', async () => {
  await withProgram({}, async (session) => {
    await openSettings(session, 'about');
    await forgetMount(session);
    await session.click('[data-testid="replay-guide"]');
    await session.waitMounted();
    await decided(session);
    await waitFor(() => guideShown(session), { what: 'the replayed guide' });

    await session.click('[aria-label="关闭首次使用引导"]');
    await waitFor(async () => !(await guideShown(session)), { what: 'the guide to close' });
    await reloadAndDecide(session);
    assert.equal(await guideShown(session), false);
  });
});

test('a page error thrown on purpose is in the exported diagnostic log with the core\'s lines', async () => {
  const home = makeHome();
  await withProgram({ home }, async (session) => {
    // Sample records give the export something it must not carry.
    await openSettings(session, 'data');
    await forgetMount(session);
    await session.click('[data-testid="sample-load"]');
    await waitForToast(session, '示例工位已准备好，即将刷新应用');
    await session.waitMounted();
    await decided(session);

    await session.execute('setTimeout(() => { throw new Error("端到端故意抛出的页面错误"); });');
    await session.execute('Promise.reject("端到端未处理的拒绝");');
    const stored = await waitFor(
      async () => {
        const text = await session.execute('return localStorage.getItem("quillharbor.diagnostics.frontend.v1");');
        return text && text.includes('端到端故意抛出的页面错误') && text.includes('端到端未处理的拒绝') ? text : false;
      },
      { what: 'both page errors to be kept' },
    );

    // Through the feedback card and the save dialog, with a typed name that has no extension.
    await openSettings(session, 'about');
    await session.click('[data-testid="export-diagnostics"]');
    const typed = join(home, 'diagnostic-export');
    await typeIntoSaveDialog(typed);
    await waitForToast(session, '诊断日志已导出，可以通过微信发给作者');
    const path = `${typed}.txt`;
    assert.equal(statSync(path).mode & 0o777, 0o600);

    const text = readFileSync(path, 'utf8');
    assert.match(text, /^栖羽台诊断日志\n生成时间：SystemTime \{ intervals: \d{18} \}\n应用版本：\d+\.\d+\.\d+\n操作系统：linux /);
    assert.ok(text.includes(`=== 页面异常 ===\n${stored}\n\n=== 应用运行日志 ===\n`));
    assert.match(text, /\n--- quillharbor\.log ---\n/);
    assert.match(text, /栖羽台启动，版本 /);
    for (const secret of ['处理今天的核心任务', '整理工作清单', '团队文档（示例）']) {
      assert.equal(text.includes(secret), false, `the log carries "${secret}"`);
    }

    const refused = await session.invoke('export_diagnostic_log', { path: join(home, 'a.log'), frontendErrors: '[]' });
    assert.deepEqual(refused, { ok: false, error: '诊断日志必须保存为 .txt 文件', type: 'string' });
  });
});
