// A reminder prompt that comes up while the user types in the item editor takes the keyboard
// onto itself: the Enter the user was about to type completes nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { sleep, waitFor, withProgram } from './support/webdriver.mjs';
import { go } from './support/page.mjs';

async function sql(session, db, command, query, values = []) {
  const answer = await session.invoke(`plugin:sql|${command}`, { db, query, values });
  if (!answer.ok) throw new Error(`${query}: ${answer.error}`);
  return answer.value;
}

test('an Enter typed while the prompt comes up lands on the dialog, not on "标记完成"', async () => {
  await withProgram({}, async (session) => {
    const status = await session.invoke('get_data_directory');
    const db = status.value.databaseUrl;
    await go(session, '#/tasks');
    await session.click('button[data-action="create"]');
    await session.type('input[name="title"]', '正在输入的新事项');

    const now = Date.now();
    await sql(
      session,
      db,
      'execute',
      `INSERT INTO items (id, item_type, title, start_at, due_at, all_day, timezone, priority, status,
         created_at, updated_at) VALUES ('due', 'task', '到期的事项', $1, $1, 0, 'UTC', 'medium', 'pending', $1, $1)`,
      [now],
    );
    await sql(
      session,
      db,
      'execute',
      `INSERT INTO reminders (id, item_id, remind_at, status, created_at, updated_at)
       VALUES ('due-reminder', 'due', $1, 'pending', $1, $1)`,
      [now],
    );
    // The window coming back runs a pass at once.
    await session.execute('window.dispatchEvent(new Event("focus"));');
    await waitFor(() => session.execute('return !!document.querySelector(".reminder-card");'), {
      what: 'the reminder prompt',
    });
    await waitFor(() => session.execute('return document.activeElement?.classList.contains("reminder-card");'), {
      what: 'the prompt to take the keyboard',
    });

    const enter = '\uE007';
    await session.request('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: enter }, { type: 'keyUp', value: enter }] }],
    });
    await sleep(800);
    assert.equal(await session.execute('return !!document.querySelector(".reminder-card");'), true);
    const rows = await sql(session, db, 'select', "SELECT status FROM items WHERE id = 'due'");
    assert.deepEqual(rows, [{ status: 'pending' }]);
  });
});
