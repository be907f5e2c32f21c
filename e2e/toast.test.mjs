// The status line sits 24 px from the window's bottom right corner, whatever the page around
// it is doing (its fade-in, its scroll position), at the default and the smallest window size.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { waitFor, withProgram } from './support/webdriver.mjs';
import { openSettings, waitForToast } from './support/page.mjs';

const toastBox = `
  const toast = document.querySelector('.toast');
  const box = toast.getBoundingClientRect();
  return { left: box.left, top: box.top, right: box.right, bottom: box.bottom,
           width: window.innerWidth, height: window.innerHeight, insidePage: toast.closest('.page') !== null };`;

test('the status line is pinned to the window at 1,240 × 800 and at 960 × 680', async () => {
  await withProgram({}, async (session) => {
    for (const [width, height] of [[1240, 800], [960, 680]]) {
      await session.request('POST', '/window/rect', { width, height });
      await waitFor(async () => (await session.execute('return window.innerWidth;')) === width, {
        what: `the window to be ${width} wide`,
      });
      await openSettings(session, 'appearance');
      // The page's far end in view: a toast framed by the page would be below the window.
      await session.execute('document.getElementById("main-content").scrollTop = 100000;');
      await session.click('[data-theme-option="light"]');
      await waitForToast(session, '明暗模式已保存');
      // The status line slides in; measure where it comes to rest.
      let box;
      await waitFor(
        async () => {
          box = await session.execute(toastBox);
          return Math.abs(box.height - 24 - box.bottom) <= 1 && Math.abs(box.width - 24 - box.right) <= 1;
        },
        { what: 'the status line to come to rest', timeout: 3000 },
      ).catch(() => {});
      assert.equal(box.insidePage, false);
      assert.ok(box.left >= 0 && box.top >= 0, JSON.stringify(box));
      assert.ok(Math.abs(box.width - 24 - box.right) <= 1, `24 px from the right: ${JSON.stringify(box)}`);
      assert.ok(Math.abs(box.height - 24 - box.bottom) <= 1, `24 px from the bottom: ${JSON.stringify(box)}`);
    }
  });
});
