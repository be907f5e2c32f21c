// Updates in the real program against a loopback HTTPS release server of the test's own:
// a certificate authority and server certificate made here with openssl, the package signed
// with minisign by the build tree's test key. The programs under test are the build's two
// update test programs (the running version and the newer one), installed into a per-user
// program folder in the test's home.
import { before, after } from 'node:test';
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

import { binary, Driver, homeEnv, makeHome, sleep, startBus, waitFor } from './webdriver.mjs';

const build = dirname(binary);
export const keys = join(build, 'update-test');
export const running = { program: join(build, 'quillharbor_update_current'), version: '0.1.3' };
export const newer = { program: join(build, 'quillharbor_update_next'), version: '0.1.99' };
export const PORT = Number(process.env.QH_UPDATE_TEST_PORT ?? 48443);
export const MANIFEST_PATH = '/api/public/releases/quillharbor/latest.json';
export const NOTES = '专注计时更稳定\n提醒不再重复弹出';

export const NETWORK_TEXT = '暂时无法连接更新服务，请检查网络后重试；不影响继续使用。';
export const GENERIC_TEXT = '检查更新失败，请稍后重试；不影响继续使用。';

export const shotsDir = join(dirname(new URL(import.meta.url).pathname), '..', 'out', 'screenshots');
export const work = join(tmpdir(), `qh-update-e2e-${process.pid}`);

export const prompt = '[role="dialog"][aria-labelledby="update-prompt-heading"]';
export const primary = `${prompt} .update-actions .button-primary`;
export const guide = '[role="dialog"][aria-labelledby="first-run-title"]';

export const present = (session, selector) =>
  session.execute('return !!document.querySelector(arguments[0]);', [selector]);

// Each test reads only the requests of its own.
export function forgetRequests() {
  server.requests.length = 0;
}

export const server = { mode: 'good', manifestDelay: 0, requests: [], listening: null };
export const packages = {};

export function run(command, args, options = {}) {
  return execFileSync(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
}

// The authority's certificate goes where the test programs were built to look for it.
export function makeCertificates() {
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

// A package of `program` as bin/quillharbor, signed as the README says: the trusted comment
// names the version and platform the package is for.
export function makePackage(name, program, signedAs = newer.version) {
  const tree = join(work, name);
  mkdirSync(join(tree, 'bin'), { recursive: true });
  if (Buffer.isBuffer(program)) writeFileSync(join(tree, 'bin', 'quillharbor'), program, { mode: 0o755 });
  else copyFileSync(program, join(tree, 'bin', 'quillharbor'));
  const file = join(work, `${name}.tar.gz`);
  run('tar', ['-C', tree, '-czf', file, '.']);
  run('minisign', ['-S', '-s', join(keys, 'minisign.key'), '-m', file, '-x', `${file}.minisig`,
    '-t', `version:${signedAs} platform:linux-x86_64`]);
  return { bytes: readFileSync(file), signature: readFileSync(`${file}.minisig`).toString('base64') };
}

export function makePackages() {
  packages.good = makePackage('package', newer.program);
  // An older release's package, honestly signed as what it is, offered under the newer number.
  packages.mislabelled = makePackage('mislabelled', newer.program, '0.1.50');
  // Signed and whole, but its program cannot start.
  packages.broken = makePackage('broken', Buffer.from('#!/bin/sh\nexit 3\n'));
}

export const offered = () => packages[server.mode] ?? packages.good;

export function manifest() {
  return JSON.stringify({
    version: newer.version,
    notes: NOTES,
    pub_date: '2026-12-16T08:00:00Z',
    platforms: {
      'linux-x86_64': { url: `https://127.0.0.1:${PORT}/packages/quillharbor-0.1.99.tar.gz`, signature: offered().signature },
    },
  });
}

// Sends the package in pieces at about `rate` bytes a second, so the progress is there to see.
export async function sendPackage(response, bytes, { rate = 1_000_000, stallAfter = null } = {}) {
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

export function startServer() {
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
        const flipped = Buffer.from(packages.good.bytes);
        flipped[Math.floor(flipped.length / 2)] ^= 0x01;
        void sendPackage(response, flipped, { rate: 50_000_000 });
      } else if (server.mode === 'stall') {
        void sendPackage(response, packages.good.bytes, { stallAfter: 256 * 1024 });
      } else {
        void sendPackage(response, offered().bytes);
      }
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  instance.on('connection', (socket) => socket.on('error', () => {}));
  return new Promise((resolve) => instance.listen(PORT, '127.0.0.1', () => resolve(instance)));
}

export function stopServer() {
  if (!server.listening) return Promise.resolve();
  const instance = server.listening;
  server.listening = null;
  instance.closeAllConnections();
  return new Promise((resolve) => instance.close(resolve));
}

// The running version installed per user, as the program's install would put it.
export function installRunning(home) {
  const root = join(home, '.local', 'lib', 'com.quillharbor.desktop');
  mkdirSync(join(root, 'versions', running.version, 'bin'), { recursive: true, mode: 0o700 });
  copyFileSync(running.program, join(root, 'versions', running.version, 'bin', 'quillharbor'));
  symlinkSync(`versions/${running.version}`, join(root, 'current'));
  return root;
}

// Every process whose program file is `program` (the restarted one is not our child).
export function processesOf(program) {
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

export function screenshot(name) {
  mkdirSync(shotsDir, { recursive: true });
  run('import', ['-window', 'root', join(shotsDir, `${name}.png`)]);
}

export async function look(session, { theme = 'light', width = 1240 } = {}) {
  await session.execute(
    `document.documentElement.dataset.theme = arguments[0];
     document.documentElement.style.colorScheme = arguments[0];`,
    [theme],
  );
  await session.request('POST', '/window/rect', { x: 0, y: 0, width, height: 800 });
  await sleep(400);
}

export async function withInstalledProgram(run, { keepGuide = false, fromBuildTree = false } = {}) {
  const home = makeHome('qh-update-');
  const root = installRunning(home);
  const program = fromBuildTree ? running.program : join(root, 'current', 'bin', 'quillharbor');
  const bus = await startBus();
  const driver = await Driver.start(homeEnv(home, { DBUS_SESSION_BUS_ADDRESS: bus.address }));
  let session;
  try {
    session = await driver.newSession([], { program });
    await session.waitMounted();
    const mounted = Date.now();
    // A first start opens the guide over the page; an update prompt waits until it is closed.
    if (!keepGuide) await session.dismissGuide();
    return await run(session, { home, root, mounted });
  } finally {
    if (session) await session.end();
    await driver.stop();
    // The restarted program: the new version, or the running one started again after a
    // new version that would not start.
    const programs = [newer.version, running.version].map((version) => join(root, 'versions', version, 'bin', 'quillharbor'));
    for (const pid of programs.flatMap(processesOf)) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
    // The restarted program still writes its settings and log while it ends.
    await waitFor(() => programs.flatMap(processesOf).length === 0, {
      timeout: 10000,
      what: 'the restarted program to end',
    }).catch(() => {});
    bus.stop();
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

export const versionsOf = (root) => readdirSync(join(root, 'versions')).sort();

// The release server and its packages for one test file.
export function useReleaseServer() {
  before(async () => {
    mkdirSync(work, { recursive: true, mode: 0o700 });
    makeCertificates();
    makePackages();
    server.listening = await startServer();
  });

  after(async () => {
    await stopServer();
    rmSync(work, { recursive: true, force: true });
  });
}
