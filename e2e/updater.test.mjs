// Updates in the real program against a loopback HTTPS release server of the test's own:
// a certificate authority and server certificate made here with openssl, the package signed
// with minisign by the build tree's test key. The programs under test are the build's two
// update test programs (the running version and the newer one), installed into a per-user
// program folder in the test's home.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

import { binary, Driver, homeEnv, makeHome, sleep, startBus, waitFor } from './support/webdriver.mjs';
import { openSettings, textOf, waitForText } from './support/page.mjs';

const build = dirname(binary);
const keys = join(build, 'update-test');
const running = { program: join(build, 'quillharbor_update_current'), version: '0.1.3' };
const newer = { program: join(build, 'quillharbor_update_next'), version: '0.1.99' };
const PORT = Number(process.env.QH_UPDATE_TEST_PORT ?? 48443);
const MANIFEST_PATH = '/api/public/releases/quillharbor/latest.json';
const NOTES = '专注计时更稳定\n提醒不再重复弹出';

const NETWORK_TEXT = '暂时无法连接更新服务，请检查网络后重试；不影响继续使用。';
const GENERIC_TEXT = '检查更新失败，请稍后重试；不影响继续使用。';

const shotsDir = join(dirname(new URL(import.meta.url).pathname), 'out', 'screenshots');
const work = join(tmpdir(), `qh-update-e2e-${process.pid}`);

const prompt = '[role="dialog"][aria-labelledby="update-prompt-heading"]';
const primary = `${prompt} .update-actions .button-primary`;

const server = { mode: 'good', manifestDelay: 0, requests: [], listening: null };
let packageBytes;
let signature;

function run(command, args, options = {}) {
  return execFileSync(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
}

// The authority's certificate goes where the test programs were built to look for it.
function makeCertificates() {
  const ext = join(work, 'server.ext');
  writeFileSync(ext, 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', join(work, 'ca.key'), '-out', join(keys, 'ca.pem'), '-days', '2', '-subj', '/CN=quillharbor update test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  run('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', join(work, 'server.key'), '-out', join(work, 'server.csr'), '-subj', '/CN=127.0.0.1']);
  run('openssl', ['x509', '-req', '-in', join(work, 'server.csr'), '-CA', join(keys, 'ca.pem'), '-CAkey',
    join(work, 'ca.key'), '-CAcreateserial', '-out', join(work, 'server.pem'), '-days', '2', '-extfile', ext]);
}

function makePackage() {
  const tree = join(work, 'package');
  mkdirSync(join(tree, 'bin'), { recursive: true });
  copyFileSync(newer.program, join(tree, 'bin', 'quillharbor'));
  const file = join(work, 'package.tar.gz');
  run('tar', ['-C', tree, '-czf', file, '.']);
  run('minisign', ['-S', '-s', join(keys, 'minisign.key'), '-m', file, '-x', `${file}.minisig`, '-t', 'quillharbor 0.1.99']);
  packageBytes = readFileSync(file);
  signature = readFileSync(`${file}.minisig`).toString('base64');
}

function manifest() {
  return JSON.stringify({
    version: newer.version,
    notes: NOTES,
    pub_date: '2026-12-16T08:00:00Z',
    platforms: { 'linux-x86_64': { url: `https://127.0.0.1:${PORT}/packages/quillharbor-0.1.99.tar.gz`, signature } },
  });
}

// Sends the package in pieces at about `rate` bytes a second, so the progress is there to see.
async function sendPackage(response, bytes, { rate = 1_000_000, stallAfter = null } = {}) {
  response.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': bytes.length });
  const piece = 64 * 1024;
  for (let at = 0; at < bytes.length; at += piece) {
    if (stallAfter !== null && at >= stallAfter) return; // keeps the connection open, sends nothing
    if (response.destroyed) return;
    response.write(bytes.subarray(at, at + piece));
    await sleep((piece / rate) * 1000);
  }
  response.end();
}

function startServer() {
  const options = { key: readFileSync(join(work, 'server.key')), cert: readFileSync(join(work, 'server.pem')) };
  const instance = https.createServer(options, (request, response) => {
    server.requests.push(request.url);
    if (request.url === MANIFEST_PATH) {
      setTimeout(() => {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(manifest());
      }, server.manifestDelay);
    } else if (request.url.startsWith('/packages/')) {
      if (server.mode === 'flipped') {
        const flipped = Buffer.from(packageBytes);
        flipped[Math.floor(flipped.length / 2)] ^= 0x01;
        void sendPackage(response, flipped, { rate: 50_000_000 });
      } else if (server.mode === 'stall') {
        void sendPackage(response, packageBytes, { stallAfter: 256 * 1024 });
      } else {
        void sendPackage(response, packageBytes);
      }
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  instance.on('connection', (socket) => socket.on('error', () => {}));
  return new Promise((resolve) => instance.listen(PORT, '127.0.0.1', () => resolve(instance)));
}

function stopServer() {
  if (!server.listening) return Promise.resolve();
  const instance = server.listening;
  server.listening = null;
  instance.closeAllConnections();
  return new Promise((resolve) => instance.close(resolve));
}

// The running version installed per user, as the program's install would put it.
function installRunning(home) {
  const root = join(home, '.local', 'lib', 'com.quillharbor.desktop');
  mkdirSync(join(root, 'versions', running.version, 'bin'), { recursive: true, mode: 0o700 });
  copyFileSync(running.program, join(root, 'versions', running.version, 'bin', 'quillharbor'));
  symlinkSync(`versions/${running.version}`, join(root, 'current'));
  return root;
}

// Every process whose program file is `program` (the restarted one is not our child).
function processesOf(program) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === program) found.push(Number(pid));
    } catch {
      // gone, or not ours
    }
  }
  return found;
}

function screenshot(name) {
  mkdirSync(shotsDir, { recursive: true });
  run('import', ['-window', 'root', join(shotsDir, `${name}.png`)]);
}

async function look(session, { theme = 'light', width = 1240 } = {}) {
  await session.execute(
    `document.documentElement.dataset.theme = arguments[0];
     document.documentElement.style.colorScheme = arguments[0];`,
    [theme],
  );
  await session.request('POST', '/window/rect', { x: 0, y: 0, width, height: 800 });
  await sleep(400);
}

async function withInstalledProgram(run) {
  const home = makeHome('qh-update-');
  const root = installRunning(home);
  const bus = await startBus();
  const driver = await Driver.start(homeEnv(home, { DBUS_SESSION_BUS_ADDRESS: bus.address }));
  let session;
  try {
    session = await driver.newSession([], { program: join(root, 'current', 'bin', 'quillharbor') });
    await session.waitMounted();
    const mounted = Date.now();
    // A first start opens the guide over the page; the update prompt comes above it, but the
    // card's buttons are under it.
    await session.dismissGuide();
    return await run(session, { home, root, mounted });
  } finally {
    if (session) await session.end();
    await driver.stop();
    for (const pid of processesOf(join(root, 'versions', newer.version, 'bin', 'quillharbor'))) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
    // The restarted program still writes its settings and log while it ends.
    await waitFor(() => processesOf(join(root, 'versions', newer.version, 'bin', 'quillharbor')).length === 0, {
      timeout: 10000,
      what: 'the restarted program to end',
    }).catch(() => {});
    bus.stop();
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

const versionsOf = (root) => readdirSync(join(root, 'versions')).sort();

before(async () => {
  mkdirSync(work, { recursive: true, mode: 0o700 });
  makeCertificates();
  makePackage();
  server.listening = await startServer();
});

after(async () => {
  await stopServer();
  rmSync(work, { recursive: true, force: true });
});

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
