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

async function shoot(name, width) {
  execFileSync('xdotool', ['search', '--name', '^栖羽台$', 'windowmove', '--sync', '0', '0', 'windowsize', '--sync', String(width), '800']);
  // The page lays itself out anew for the width and paints.
  await sleep(600);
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
      // The first frame the page paints: nothing may be unstyled in it.
      await waitFor(() => session.execute('return performance.getEntriesByType("paint").length > 0;'), {
        interval: 10,
        what: 'the first paint',
      });
      const geometry = execFileSync('xdotool', ['search', '--name', '^栖羽台$', 'getwindowgeometry', '--shell'], { encoding: 'utf8' });
      const at = (key) => /^(\d+)$/.exec(geometry.split('\n').find((line) => line.startsWith(`${key}=`))?.slice(key.length + 1) ?? '')?.[1] ?? '0';
      execFileSync('import', ['-window', 'root', '-crop', `1240x800+${at('X')}+${at('Y')}`, join(outDir, `dashboard-first-paint-${theme}-1240.png`)]);
      await waitFor(() => session.execute('return document.querySelector(\'[data-testid="guide-sample"]\') !== null;'), {
        what: 'the guide',
      });
      await session.click('[data-testid="guide-sample"]');
      await waitFor(() => session.execute('return document.querySelector(\'[role="dialog"]\') === null;'), {
        what: 'the sample workspace',
      });
      await sleep(500);
      for (const width of [1240, 960]) await shoot(`dashboard-${theme}`, width);
    });
  }
});
