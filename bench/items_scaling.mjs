// The scaling table of the items benchmark: the list statement, the store's load and the task
// list's first render at each size, from the raw figures of bench/items' runs.
// Usage: node bench/items_scaling.mjs FILE...
import { readFileSync } from 'node:fs';
import { median } from './stats.mjs';

const rows = process.argv.slice(2).map((path) => JSON.parse(readFileSync(path, 'utf8')));
rows.sort((a, b) => a.items - b.items);
const ms = (value) => `${value.toFixed(1)} ms`.padStart(11);
console.log('\nscaling (medians)      list statement  without subquery   store load   task list first render   dashboard');
for (const run of rows) {
  const statement = median(run.statement.ms);
  const base = median(run.statement.baseMs);
  const load = median(run.profile.map((r) => r.loadMs));
  const first = median(run.views.tasks.map((r) => r.first.paintedMs));
  const dashboard = median(run.views.dashboard.map((r) => r.inDomMs));
  // "≤": the list was drawn before the watch could be put in (bench/items says so per run).
  const bound = (list) => (list.some((r) => r.upperBound) ? '≤' : ' ');
  console.log(
    `  ${String(run.items).padStart(7)} items   ${ms(statement)}     ${ms(base)}     ${ms(load)}      ${bound(run.views.tasks)}${ms(first)}       ${bound(run.views.dashboard)}${ms(dashboard)}`,
  );
}
