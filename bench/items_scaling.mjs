// The scaling table of the items benchmark: the list statement, the store's load and the first
// cards of the task list and of the dashboard at each size, from the raw figures of bench/items'
// runs; then the goals across sizes: the first cards at the largest size against the smallest,
// and the store's whole load at the largest size against the list statement through SQLite's C
// API with the C program's JSON of its rows. A missed goal is reported, never a failure.
// Usage: node bench/items_scaling.mjs FILE...
import { readFileSync } from 'node:fs';
import { median } from './stats.mjs';

const FIRST_GOAL = 1.2;
const LOAD_GOAL = 2;

const rows = process.argv.slice(2).map((path) => JSON.parse(readFileSync(path, 'utf8')));
rows.sort((a, b) => a.items - b.items);
const ms = (value) => `${value.toFixed(1)} ms`.padStart(11);
const signed = (value) => `${value >= 0 ? '+' : '−'}${Math.abs(value).toFixed(1)} ms`;
// "≤": the list was drawn before the watch could be put in (bench/items says so per run).
const bound = (list) => (list.some((r) => r.upperBound) ? '≤' : ' ');
const figures = rows.map((run) => ({
  items: run.items,
  statement: median(run.statement.ms),
  base: median(run.statement.baseMs),
  direct: run.statement.direct ? median(run.statement.direct.ms) : null,
  load: median(run.profile.map((r) => r.loadMs)),
  tasks: median(run.views.tasks.map((r) => r.first.paintedMs)),
  dashboard: median(run.views.dashboard.map((r) => r.first.paintedMs)),
  bounds: { tasks: bound(run.views.tasks), dashboard: bound(run.views.dashboard) },
}));
console.log('\nscaling (medians)   list statement  without subquery  C API + JSON    store load   task list first cards   dashboard first cards');
for (const f of figures) {
  console.log(
    `  ${String(f.items).padStart(7)} items ${ms(f.statement)}     ${ms(f.base)}    ${f.direct === null ? '          –' : ms(f.direct)}  ${ms(f.load)}` +
      `      ${f.bounds.tasks}${ms(f.tasks)}            ${f.bounds.dashboard}${ms(f.dashboard)}`,
  );
}
if (figures.length >= 2) {
  const [small, large] = [figures[0], figures.at(-1)];
  for (const key of ['tasks', 'dashboard']) {
    const ratio = large[key] / small[key];
    const label = key === 'tasks' ? 'task list' : 'dashboard';
    console.log(`${label} first cards at ${large.items} / at ${small.items} items ${ratio.toFixed(2)} ` +
      `(${signed(large[key] - small[key])})  goal ≤ ${FIRST_GOAL.toFixed(1)}  met ${ratio <= FIRST_GOAL ? 'yes' : 'NO'}` +
      (large.bounds[key] !== ' ' || small.bounds[key] !== ' ' ? '  (an upper bound at one size)' : ''));
  }
}
const largest = figures.at(-1);
if (largest && largest.direct !== null) {
  const ratio = largest.load / largest.direct;
  console.log(`store's whole load at ${largest.items} items / the C API's list statement with its JSON ${ratio.toFixed(2)} ` +
    `(${signed(largest.load - largest.direct)})  goal ≤ ${LOAD_GOAL.toFixed(1)}  met ${ratio <= LOAD_GOAL ? 'yes' : 'NO'}`);
}
