#!/usr/bin/env node
// Runs scenario scripts through this model and through an external driver that
// reads the same script and prints the same "hhhhhhhh hhhhhhhh" lines, and
// reports per scenario whether the two outputs are bit-identical.
//
//   node compare.mjs --driver PATH SCENARIO.txt...
//
// The driver is called as `PATH SCENARIO.txt`; its standard error is compared
// with the model's status lines as well. Exit code 0 when everything matched.
import { readFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { basename } from 'node:path';
import { parseScenario, runScenario } from './fm_reference.mjs';

function floatOf(hex) {
  const u = new Uint32Array([parseInt(hex, 16)]);
  return new Float32Array(u.buffer)[0];
}

const args = process.argv.slice(2);
let driver = null;
const files = [];
for (let k = 0; k < args.length; k++) {
  if (args[k] === '--driver') driver = args[++k];
  else files.push(args[k]);
}
if (!driver || files.length === 0) {
  process.stderr.write('usage: node compare.mjs --driver PATH SCENARIO.txt...\n');
  process.exit(2);
}

let failures = 0;
for (const file of files) {
  const name = basename(file).replace(/\.txt$/, '');
  const model = [];
  const modelStatus = [];
  runScenario(parseScenario(readFileSync(file, 'utf8')), (l) => model.push(l), (m) => modelStatus.push(`fm_reference: ${m}`));
  const run = spawnSync(driver, [file], { encoding: 'utf8', maxBuffer: 1 << 28 });
  const stdout = run.stdout ?? '';
  const driverStatus = (run.stderr ?? '').split('\n').filter((l) => l !== '');
  let stderr = run.status === 0 ? '' : `driver exit ${run.status}${run.error ? ` (${run.error.message})` : ''}`;
  if (driverStatus.join('\n') !== modelStatus.join('\n')) {
    failures++;
    stderr += `${stderr ? '; ' : ''}status lines differ: model [${modelStatus.join(' | ')}], driver [${driverStatus.join(' | ')}]`;
  }
  const program = stdout.split('\n').filter((l) => l !== '');
  const n = Math.min(model.length, program.length);
  let first = -1;
  for (let i = 0; i < n; i++) {
    if (model[i] !== program[i]) { first = i; break; }
  }
  if (first < 0 && model.length !== program.length) first = n;
  if (first < 0) {
    console.log(`${name}: bit-identical (${model.length} frames)`);
  } else {
    failures++;
    const m = model[first] ?? '(none)';
    const p = program[first] ?? '(none)';
    const val = (l) => l === '(none)' ? l : l.split(' ').map((h) => `${h}=${floatOf(h)}`).join(' ');
    let count = 0;
    for (let i = 0; i < n; i++) if (model[i] !== program[i]) count++;
    console.log(`${name}: DIFFERENT at frame ${first} of ${model.length}/${program.length}: `
      + `model ${val(m)}, program ${val(p)}; ${count} frames differ`);
  }
  if (stderr) console.log(`${name}: ${stderr}`);
}
process.exit(failures ? 1 : 0);
