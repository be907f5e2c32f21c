// Reading and steering the page through a WebDriver session: routes, texts, the status
// line, and where the program keeps its files in a test's home folder.
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { waitFor } from './webdriver.mjs';

export const dataFolderOf = (home) => join(home, '.local', 'share', 'com.quillharbor.desktop');
export const settingsFileOf = (home) => join(dataFolderOf(home), 'settings.json');
export const autostartEntryOf = (home) => join(home, '.config', 'autostart', 'com.quillharbor.desktop.desktop');

// Navigates inside the page (hash routes), as a sidebar link would.
export async function go(session, hash) {
  await session.execute('location.hash = arguments[0];', [hash]);
  await waitFor(async () => (await session.execute('return location.hash;')) === hash, { what: `route ${hash}` });
}

// The rendered text of the first element matching `css`, or null when there is none.
export function textOf(session, css) {
  return session.execute('const e = document.querySelector(arguments[0]); return e ? e.innerText.trim() : null;', [
    css,
  ]);
}

// Waits until the element's text equals `expected` (a string) or matches it (a RegExp).
export function waitForText(session, css, expected, what = css) {
  const matches = (text) => (expected instanceof RegExp ? expected.test(text ?? '') : text === expected);
  return waitFor(
    async () => {
      const text = await textOf(session, css);
      return matches(text) ? text : false;
    },
    { what: `${what} to read ${expected}` },
  );
}

// Types into a field and waits until the page has taken every keystroke: under load the last
// ones may still be on their way when the driver answers.
export async function typeInto(session, css, text) {
  await session.type(css, text);
  await waitFor(async () => (await session.execute('return document.querySelector(arguments[0]).value;', [css])) === text, {
    what: `${css} to hold ${text}`,
  });
}

export const waitForToast = (session, expected) => waitForText(session, '.toast', expected, 'the status line');

// Opens a section of the settings page and waits until it is the shown one.
export async function openSettings(session, section = 'appearance') {
  await go(session, `#/settings?section=${section}`);
  await waitFor(
    async () =>
      (await session.execute(
        'return document.querySelector(".settings-content")?.dataset.activeSection ?? null;',
      )) === section,
    { what: `the settings section ${section}` },
  );
}

// What the shell shows of the appearance settings.
export function appearanceOf(session) {
  return session.execute(`
    const root = document.documentElement;
    const sidebar = document.querySelector('aside.sidebar');
    // Collapsed, the labels stay for assistive technology but take no room.
    const labels = [...document.querySelectorAll('aside.sidebar .sidebar-label')];
    return {
      theme: root.getAttribute('data-theme'),
      skin: root.getAttribute('data-skin'),
      collapsed: document.querySelector('.app-shell').classList.contains('sidebar-collapsed'),
      sidebarWidth: Math.round(sidebar.getBoundingClientRect().width),
      labelsShown: labels.filter((label) => label.getBoundingClientRect().width > 1).length,
      toggleLabel: sidebar.querySelector('.sidebar-toggle').getAttribute('aria-label'),
    };`);
}

// The sum of the lengths of all regular files below `dir`, links followed.
export function folderBytes(dir) {
  let total = 0;
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    let info;
    try {
      info = statSync(path);
    } catch {
      continue;
    }
    if (info.isDirectory()) total += folderBytes(path);
    else if (info.isFile()) total += info.size;
  }
  return total;
}
