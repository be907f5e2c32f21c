// The built page outside the program, in browser preview mode: a small static server for
// ui-dist and a headless Chromium. Needs no X display.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

// Serves the files below `dir` on 127.0.0.1 at a free port; "/" is index.html.
export function serveDirectory(dir) {
  const root = resolve(dir);
  const server = createServer((request, response) => {
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    } catch {
      response.writeHead(400).end();
      return;
    }
    const file = join(root, normalize(pathname === '/' ? '/index.html' : pathname));
    if (!file.startsWith(root + '/')) {
      response.writeHead(403).end();
      return;
    }
    try {
      if (!statSync(file).isFile()) throw new Error('not a file');
      response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
      response.end(readFileSync(file));
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolveServer, reject) => {
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () =>
      resolveServer({
        origin: `http://127.0.0.1:${server.address().port}`,
        close: () => new Promise((done) => server.close(done)),
      }),
    );
  });
}

export const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';

// A headless Chromium. Playwright gives it a fresh profile folder (--user-data-dir) and
// removes it at close; every browser context in it starts with empty storage.
export function launchBrowser() {
  const env = { ...process.env };
  // Headless must not lean on the display the program's tests run under.
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    env,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

const pageBuild = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui-dist');

// For a file of preview tests: serves the page build and opens one browser before its tests
// and closes both after them. `server` and `browser` of the answer are set once tests run.
export function usePreview() {
  const preview = { server: null, browser: null };
  before(async () => {
    assert.ok(existsSync(join(pageBuild, 'index.html')), 'the page is built (npm run build)');
    preview.server = await serveDirectory(pageBuild);
    preview.browser = await launchBrowser();
  });
  after(async () => {
    await preview.browser?.close();
    await preview.server?.close();
  });
  return preview;
}
