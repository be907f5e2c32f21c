// Screenshots of the settings page's backup card in the real program under Xvfb, light and dark,
// at 1,240 and 960 px: at rest, while an export and while a restore is busy (every button of the
// page disabled and the busy label shown, as the card draws them), and with the status line up.
// Run by hand on a display:
//   QH_BINARY=build/quillharbor xvfb-run -s "-screen 0 1600x1000x24" dbus-run-session -- node e2e/backup-shots.mjs
// Pictures go to e2e/out/backup-shots/ (the window's part of the screen).
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { sleep, waitFor, withProgram } from './support/webdriver.mjs';

const outDir = join(resolve(dirname(fileURLToPath(import.meta.url))), 'out', 'backup-shots');
mkdirSync(outDir, { recursive: true });

// The card's states, drawn as the card and the settings page draw them: the busy key disables
// every button of the section and swaps the busy button's label; the status line hangs from its
// anchor on the body.
const SHOW_STATE = `
  const state = arguments[0];
  for (const button of document.querySelectorAll('.settings-content button')) {
    button.disabled = state === 'export' || state === 'restore';
  }
  for (const [key, id] of [['export', 'backup-export'], ['restore', 'backup-restore']]) {
    const [rest, busy] = document.querySelectorAll('[data-testid="' + id + '"] .backup-label > span');
    rest.classList.toggle('backup-label-off', state === key);
    busy.classList.toggle('backup-label-off', state !== key);
  }
  document.querySelector('.toast')?.remove();
  if (state === 'toast') {
    const line = document.createElement('div');
    line.className = 'toast';
    line.setAttribute('role', 'status');
    line.textContent = '业务数据备份已保存';
    document.querySelector('.toast-anchor').append(line);
  }`;

await withProgram({}, async (session) => {
  await session.execute(`location.hash = '#/settings?section=data';`);
  await waitFor(async () => session.execute('return !!document.querySelector(\'[data-testid="backup-export"]\');'), {
    what: 'the backup card',
  });
  for (const width of [1240, 960]) {
    await session.request('POST', '/window/rect', { width, height: 860 });
    await waitFor(async () => (await session.execute('return window.innerWidth;')) === width, { what: `the window to be ${width} wide` });
    for (const theme of ['light', 'dark']) {
      await session.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
      await session.execute(`document.querySelector('[data-testid="backup-card"]').scrollIntoView({ block: 'center' });`);
      for (const state of ['rest', 'export', 'restore', 'toast']) {
        await session.execute(SHOW_STATE, [state]);
        // The status line's slide-in and the buttons' transitions come to rest.
        await sleep(900);
        const { x, y, width: w, height: h } = await session.windowRect();
        const file = join(outDir, `backup-${theme}-${width}-${state}.png`);
        execFileSync('import', ['-window', 'root', '-crop', `${w}x${h}+${x}+${y}`, '+repage', file]);
        console.log(file);
      }
    }
  }
});
