// Peer of the parse phase: the npm dotenv package's parse over texts already in memory.
//   node parse_dotenv.js REPS FILE...  ->  {"times_ms":[...],"bytes":N,"entries":N}
'use strict';
const fs = require('fs');
const dotenv = require('dotenv');

const reps = parseInt(process.argv[2], 10);
const texts = process.argv.slice(3).map((p) => fs.readFileSync(p, 'utf8'));
const bytes = texts.reduce((n, t) => n + Buffer.byteLength(t, 'utf8'), 0);
let entries = 0;
const run = () => {
  entries = 0;
  for (const t of texts) entries += Object.keys(dotenv.parse(t)).length;
};
run(); // warm-up, as the core's probe does
const times = [];
for (let i = 0; i < reps; i++) {
  const start = process.hrtime.bigint();
  run();
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
}
process.stdout.write(JSON.stringify({ times_ms: times, bytes, entries }) + '\n');
