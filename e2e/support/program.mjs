// Starting the program directly (not under WebDriver), for what WebDriver cannot see: exit
// codes, standard error, the tray and windows on the X display.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

import { binary, homeEnv, waitFor } from './webdriver.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const python = '/usr/bin/python3';

export const productTitle = '栖羽台';

export function startProgram({ home, bus, args = [], env = {} }) {
  const child = spawn(binary, args, {
    env: homeEnv(home, { DBUS_SESSION_BUS_ADDRESS: bus.address, ...env }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const program = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (chunk) => (program.stdout += chunk));
  child.stderr.on('data', (chunk) => (program.stderr += chunk));
  program.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return program;
}

export async function stopProgram(program) {
  if (program.child.exitCode === null && program.child.signalCode === null) program.child.kill('SIGTERM');
  return program.exited;
}

// The program's top-level windows on the display, as x11.py describes them.
export async function windows(title = productTitle) {
  const { stdout } = await run(python, [join(here, 'x11.py'), 'info', title]);
  return stdout
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

export async function mainWindow() {
  return (await windows()).find((w) => w.width >= 900);
}

export async function closeWindows(title = productTitle) {
  await run(python, [join(here, 'x11.py'), 'close', title]);
}

export async function closeWindow(id) {
  await run(python, [join(here, 'x11.py'), 'close-id', String(id)]);
}

// Asks the main window to close until it is hidden: a request sent while the toolkit is
// still setting the window up on a loaded machine can go unanswered.
export async function closeUntilHidden(what, title = productTitle) {
  return waitFor(
    async () => {
      const main = await mainWindow();
      if (main && !main.mapped) return main;
      await closeWindows(title);
      return false;
    },
    { what, interval: 1000 },
  );
}

export async function waitForMainWindow(mapped, what) {
  return waitFor(async () => {
    const main = await mainWindow();
    return main && main.mapped === mapped ? main : false;
  }, { what });
}

// The stand-in StatusNotifierWatcher on the given bus.
export function startWatcher(bus) {
  const child = spawn(python, [join(here, 'sni_watcher.py'), 'serve'], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const watcher = { child, lines: [] };
  child.stdout.on('data', (chunk) => watcher.lines.push(...String(chunk).split('\n').filter(Boolean)));
  watcher.stop = () => child.kill('SIGTERM');
  return watcher;
}

export async function watcherCall(bus, ...args) {
  const { stdout } = await run(python, [join(here, 'sni_watcher.py'), ...args], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
  });
  return stdout.trim();
}

export async function waitForWatcherOwner(bus) {
  await waitFor(async () => {
    const { stdout } = await run('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.kde.StatusNotifierWatcher'], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    return stdout.includes('boolean true');
  }, { what: 'the stand-in watcher' });
}

// The stand-in notification server on the given bus; resolves once it owns its name.
// `notifications` collects one record per Notify call.
export async function startNotificationServer(bus, args = []) {
  const child = spawn(python, [join(here, 'notification_server.py'), ...args], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const server = { child, notifications: [], ready: false };
  let pending = '';
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines.filter(Boolean)) {
      const record = JSON.parse(line);
      if (record.ready) server.ready = true;
      else server.notifications.push(record);
    }
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  server.stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await exited;
  };
  try {
    await waitFor(() => server.ready || child.exitCode !== null, { what: 'the stand-in notification server' });
    if (!server.ready) throw new Error(`the stand-in notification server ended with ${child.exitCode}`);
  } catch (error) {
    await server.stop();
    throw error;
  }
  return server;
}
