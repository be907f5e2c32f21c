// A small WebDriver client for WebKitWebDriver, and the harness that starts the program
// under it with a home folder and a session bus of the test's own.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';

export const binary = process.env.QH_BINARY;
if (!binary) throw new Error('QH_BINARY must name the program under test');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits for a condition. The default bound only ends a wait that hangs: on a loaded two-core
// machine the program's window can take well over 20 s to come up, and a test must not fail
// for that. A test that means a limit (an answer within so long) passes its own.
export const CONDITION_LIMIT_MS = 90_000;

export async function waitFor(check, { timeout = CONDITION_LIMIT_MS, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// A fresh home folder with the XDG folders inside it.
export function makeHome(prefix = 'qh-e2e-') {
  const home = mkdtempSync(join(tmpdir(), prefix));
  for (const sub of ['.local/share', '.local/state', '.config', '.cache']) mkdirSync(join(home, sub), { recursive: true });
  return home;
}

export function homeEnv(home, extra = {}) {
  const env = { ...process.env, HOME: home, ...extra };
  delete env.APPDATA;
  delete env.XDG_DATA_HOME;
  delete env.XDG_STATE_HOME;
  delete env.XDG_CONFIG_HOME;
  delete env.XDG_CACHE_HOME;
  return env;
}

// A private session bus, so tray and notification stand-ins of one test never meet another's.
export async function startBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    daemon.stdout.on('data', (chunk) => {
      text += chunk;
      const line = text.split('\n')[0];
      if (text.includes('\n')) resolve(line.trim());
    });
    daemon.on('exit', (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
  });
  return { address, stop: () => daemon.kill('SIGTERM') };
}

export class Driver {
  static async start(env) {
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    await waitFor(async () => (await fetch(`${driver.url}/status`)).ok, { what: `WebKitWebDriver (${stderr})` });
    return driver;
  }

  constructor(child, url) {
    this.child = child;
    this.url = url;
  }

  async request(method, path, body) {
    const response = await fetch(`${this.url}${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) {
      const error = new Error(`${method} ${path}: ${answer.value?.error}: ${answer.value?.message}`);
      error.webdriver = answer.value;
      throw error;
    }
    return answer.value;
  }

  // `program` names another binary to start in place of QH_BINARY (the benchmark's yardstick).
  async newSession(args = [], { program = binary } = {}) {
    const value = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation', ...args] } },
      },
    });
    return new Session(this, value.sessionId);
  }

  async stop() {
    this.child.kill('SIGTERM');
    await new Promise((resolve) => (this.child.exitCode !== null ? resolve() : this.child.on('exit', resolve)));
  }
}

// No screenshot method: on a machine without a GPU the program paints without compositing,
// and WebKitWebDriver's screenshot then never answers. Take pictures of the display with
// `import -window root` (ImageMagick), or of the page in preview mode with the browser.
export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  request(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  title() {
    return this.request('GET', '/title');
  }

  url() {
    return this.request('GET', '/url');
  }

  windowRect() {
    return this.request('GET', '/window/rect');
  }

  execute(script, args = []) {
    return this.request('POST', '/execute/sync', { script, args });
  }

  // Milliseconds for `script`, `pageLoad` and `implicit`; the script limit is 30 s otherwise.
  setTimeouts(timeouts) {
    return this.request('POST', '/timeouts', timeouts);
  }

  // The script's last argument is the callback that ends it.
  executeAsync(script, args = []) {
    return this.request('POST', '/execute/async', { script, args });
  }

  // Runs `invoke` in the page and answers {ok, value} or {ok: false, error, type}.
  invoke(name, args = {}) {
    return this.executeAsync(
      `const [name, args, done] = arguments;
       window.__QUILLHARBOR__.invoke(name, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error, type: typeof error }));`,
      [name, args],
    );
  }

  async findElement(css) {
    const value = await this.request('POST', '/element', { using: 'css selector', value: css });
    return Object.values(value)[0];
  }

  async click(css) {
    const element = await this.findElement(css);
    await this.request('POST', `/element/${element}/click`, {});
  }

  // Types `text` into the element as keystrokes, after what it holds already.
  async type(css, text) {
    const element = await this.findElement(css);
    await this.request('POST', `/element/${element}/value`, { text });
  }

  // Closes the first-run guide as "从空白工位开始" does, once start-up has decided about it,
  // so that tests of other pages find them uncovered.
  async dismissGuide() {
    await waitFor(() => this.execute('return document.documentElement.dataset.firstRunDecided === "true";'), {
      what: 'the first-run decision',
    });
    await this.execute('document.querySelector(\'[data-testid="guide-blank"]\')?.click();');
    await waitFor(async () => !(await this.execute('return document.querySelector(\'[role="dialog"][aria-labelledby="first-run-title"]\') !== null;')), {
      what: 'the first-run guide to close',
    });
  }

  waitMounted() {
    return waitFor(() => this.execute('return document.documentElement.dataset.appMounted === "true";'), {
      what: 'the page to mount',
    });
  }

  async end() {
    try {
      await this.request('DELETE', '');
    } catch {
      // The program may already be gone.
    }
  }
}

// Starts the program under WebDriver with its own home and bus; `run` gets the session.
// The first-run guide is closed first unless `keepGuide` is set.
export async function withProgram({ home = makeHome(), bus, args = [], env = {}, keepGuide = false } = {}, run) {
  const ownBus = bus ?? (await startBus());
  const driver = await Driver.start(homeEnv(home, { DBUS_SESSION_BUS_ADDRESS: ownBus.address, ...env }));
  let session;
  try {
    session = await driver.newSession(args);
    await session.waitMounted();
    if (!keepGuide) await session.dismissGuide();
    return await run(session, { home, bus: ownBus });
  } finally {
    if (session) await session.end();
    await driver.stop();
    if (!bus) ownBus.stop();
  }
}
