// Screenshots of the dashboard in the real program, light and dark, at 1,240 and 960 px: the
// first paint of a fresh start, then the sample workspace. `e2e/run build/quillharbor
// e2e/dashboard_screenshots.mjs` (under the display it sets up); pictures go to
// e2e/out/screenshots/.
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { makeHome, sleep, waitFor, withProgram } from './support/webdriver.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const outDir = join(root, 'e2e', 'out', 'screenshots');

function shoot(name, width) {
  execFileSync('xdotool', ['search', '--name', '^栖羽台$', 'windowmove', '--sync', '0', '0', 'windowsize', '--sync', String(width), '800']);
  execFileSync('import', ['-window', 'root', '-crop', `${width}x800+0+0`, join(outDir, `${name}-${width}.png`)]);
}

test('dashboard screenshots', async () => {
  mkdirSync(outDir, { recursive: true });
  for (const theme of ['light', 'dark']) {
    const home = makeHome(`qh-dashboard-shots-${theme}-`);
    const data = join(home, '.local/share/com.quillharbor.desktop');
    mkdirSync(data, { recursive: true, mode: 0o700 });
    writeFileSync(join(data, 'settings.json'), JSON.stringify({ theme }), { mode: 0o600 });
    await withProgram({ home, keepGuide: true }, async (session) => {
      // As soon as the page is mounted: what the first paint shows.
      shoot(`dashboard-first-paint-${theme}`, 1240);
      await waitFor(() => session.execute('return document.querySelector(\'[data-testid="guide-sample"]\') !== null;'), {
        what: 'the guide',
      });
      await session.click('[data-testid="guide-sample"]');
      await waitFor(() => session.execute('return document.querySelector(\'[role="dialog"]\') === null;'), {
        what: 'the sample workspace',
      });
      await sleep(500);
      for (const width of [1240, 960]) {
        shoot(`dashboard-${theme}`, width);
        await sleep(300);
      }
    });
  }
});
