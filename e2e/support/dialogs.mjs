// Answering the program's native dialogs on the test's X display, as a user at the keyboard
// would: xdotool focuses the dialog and types. There is no window manager, so the dialog is
// found as the largest visible window that is neither the main window nor the root.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

import { waitFor } from './webdriver.mjs';

const run = promisify(execFile);

async function xdotool(...args) {
  const { stdout } = await run('xdotool', args);
  return stdout.trim();
}

async function visibleWindows() {
  let ids;
  try {
    ids = (await xdotool('search', '--onlyvisible', '--name', '.*')).split('\n').filter(Boolean);
  } catch {
    return [];
  }
  const found = [];
  for (const id of ids) {
    try {
      const name = await xdotool('getwindowname', id);
      const geometry = await xdotool('getwindowgeometry', '--shell', id);
      const width = Number(/WIDTH=(\d+)/.exec(geometry)?.[1] ?? 0);
      const height = Number(/HEIGHT=(\d+)/.exec(geometry)?.[1] ?? 0);
      found.push({ id, name, width, height });
    } catch {
      // The window went away meanwhile.
    }
  }
  return found;
}

// Waits for a dialog (a visible window titled other than the program) of at least the given
// size and answers its id.
async function waitForDialog(minWidth, what) {
  return waitFor(
    async () => {
      const dialogs = (await visibleWindows()).filter(
        // The main window (900 px and wider) and a confirmation share the product's name;
        // an untitled file dialog takes the program's. The screen-sized window is the root.
        (w) => !(w.name === '栖羽台' && w.width >= 900) && w.width < 1600 && w.width >= minWidth && w.height >= 80,
      );
      dialogs.sort((a, b) => b.width * b.height - a.width * a.height);
      return dialogs[0]?.id ?? false;
    },
    { what },
  );
}

// Whether an untitled dialog (a file dialog takes the program's name) is on the screen now;
// one call, cheap enough to poll.
export async function dialogShown() {
  try {
    return (await xdotool('search', '--onlyvisible', '--name', '^quillharbor$')) !== '';
  } catch {
    return false;
  }
}

// Answers the moment (performance.now()) the last key went out.
async function typeInto(id, keys) {
  // A dialog is listed as soon as it maps; its widgets take a moment longer to take keys.
  await new Promise((resolve) => setTimeout(resolve, 700));
  await xdotool('windowfocus', '--sync', id);
  for (const step of keys) {
    if (step.key) await xdotool('key', '--clearmodifiers', step.key);
    else if (step.pause) await new Promise((resolve) => setTimeout(resolve, step.pause));
    else await xdotool('type', '--delay', '40', step.text);
  }
  return performance.now();
}

// File dialogs open in the program's working folder, which is the test's folder when the
// test changed into it before starting the program. Typing whole paths races the entry's
// completion, so the dialogs are answered with names inside that folder.

async function stillShown(id) {
  return (await visibleWindows()).some((w) => w.id === id);
}

// Presses `key` until the dialog goes away: while the program is busy a key may land before
// the dialog takes keys.
// Answers the moment of the press that closed it.
export async function pressUntilGone(id, key, what) {
  let pressed = await typeInto(id, [{ key }]);
  await waitFor(
    async () => {
      if (!(await stillShown(id))) return true;
      pressed = await typeInto(id, [{ key }]);
      return false;
    },
    { interval: 1000, timeout: 30000, what },
  );
  return pressed;
}

// One press of `key` in the file dialog now shown, without waiting for it to close; answers
// the moment of the press (for timing what follows it).
export async function pressInFileDialog(key) {
  const id = await waitForDialog(500, 'a file dialog');
  return typeInto(id, [{ key }]);
}

// Types a whole path into the file dialog's name field and accepts it. On a loaded machine the
// first keys may land before the field takes them, and the field's completion may add a
// selected suffix or open a popup that takes the Return; so the selection is deleted before
// Return, and the whole answer is typed again while the dialog stays.
export async function saveUnderPath(id, path, what = 'the save dialog to close') {
  const gone = async () => !(await stillShown(String(id)));
  for (let attempt = 0; attempt < 4; attempt += 1) {
    try {
      await typeInto(String(id), [{ key: 'ctrl+a' }, { text: path }, { pause: 400 }, { key: 'Delete' }, { key: 'Return' }]);
    } catch {
      // The dialog closed while the keys went out.
    }
    try {
      await waitFor(gone, { timeout: 6000, interval: 200, what });
      return;
    } catch {
      // Still shown: the answer did not take; type it again.
    }
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The save dialog: saves under the proposed name.
export async function acceptSaveDialog() {
  const id = await waitForDialog(500, 'the save dialog');
  return pressUntilGone(id, 'Return', 'the save dialog to close');
}

// The open dialog: "~" opens its location entry in the test's home, where `name` lies.
export async function answerOpenDialog(name) {
  const id = await waitForDialog(500, 'the open dialog');
  return typeInto(id, [{ text: '~' }, { pause: 300 }, { text: `/${name}` }, { pause: 500 }, { key: 'Return' }]);
}

export async function cancelFileDialog() {
  const id = await waitForDialog(500, 'a file dialog');
  await typeInto(id, [{ key: 'Escape' }]);
}

// The confirmation: Return takes the default answer, which is yes.
export async function answerConfirmation(yes = true) {
  const id = await waitForDialog(100, 'the confirmation');
  return pressUntilGone(id, yes ? 'Return' : 'Escape', 'the confirmation to close');
}
