#!/usr/bin/env node
// Writes the cross-check scenarios as text scripts (the format fm_reference.mjs
// and any C++ driver read) into OUTDIR; FUZZ_SESSIONS (default 8) sets how many
// seeded random sessions are added.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const out = process.argv[2];
const fuzzCount = process.argv[3] === undefined ? 8 : Number(process.argv[3]);
if (!out || !(fuzzCount >= 0)) {
  process.stderr.write('usage: node scenarios.mjs OUTDIR [FUZZ_SESSIONS]\n');
  process.exit(2);
}
mkdirSync(out, { recursive: true });

const P = { algo: 0, op1Level: 2, op1Release: 6, op2Ratio: 7, op2Level: 8, feedback: 21, velSens: 22, brightness: 23, master: 24 };
const lines = (rate, body) => `rate ${rate}\n${body.join('\n')}\n`;
const note = (frame, n, v) => `event 2 ${frame} ${n} ${v}`;
const off = (frame, n) => `event 3 ${frame} ${n} 0`;
const param = (frame, i, v) => `event 1 ${frame} ${i} ${v}`;
const blocks = (count, frames = 128) => `process ${frames} ${count}`;

const s = {};
s.factory = lines(48000, [note(0, 69, 1), blocks(32)]);
for (let a = 0; a < 6; a++) {
  s[`algo${a}`] = lines(48000, [param(0, P.algo, a), note(3, 60, 0.8), blocks(1), note(40, 67, 0.6), blocks(24)]);
}
for (const [name, fb] of [['feedback0', 0], ['feedback006', 0.06], ['feedback1', 1]]) {
  s[name] = lines(48000, [param(0, P.feedback, fb), note(0, 57, 0.9), blocks(24)]);
}
{
  const body = [];
  const chord = [48, 52, 55, 59, 62, 65, 69, 72, 76, 79];
  // Two notes per block, then keep rendering; notes 9 and 10 steal.
  for (let k = 0; k < chord.length; k += 2) {
    body.push(note(10 + k, chord[k], 0.5 + 0.05 * k));
    body.push(note(70 + k, chord[k + 1], 0.95 - 0.04 * k));
    body.push(blocks(1));
  }
  body.push(note(0, 52, 1)); // retrigger of a held note
  body.push(blocks(1));
  body.push(blocks(24));
  s.chord10 = lines(48000, body);
}
s.release = lines(48000, [
  param(0, P.op1Release, 0.05), note(0, 64, 0.7), note(0, 71, 0.7), blocks(10),
  off(77, 64), blocks(1), blocks(6),
  off(0, 71), off(5, 71), blocks(1), blocks(30),
  note(100, 64, 1), blocks(1), off(20, 64), blocks(40),
]);
s.releaseFactory = lines(48000, [note(0, 60, 1), blocks(4), off(64, 60), blocks(200)]);
s.paramsInBlock = lines(48000, [
  note(0, 62, 0.85), param(0, P.brightness, 0.4), blocks(2),
  param(5, P.feedback, 0.5), param(37, P.master, 0.55), param(90, P.op2Level, 0.9), blocks(1),
  param(1, P.velSens, 0.2), param(64, P.feedback, 0), param(64, P.op1Level, 0.123456), blocks(1),
  note(20, 69, 0.123456), param(20, P.algo, 5), param(20, P.op2Ratio, 9.6), blocks(1),
  param(0, P.master, 1.5), param(127, P.brightness, 2.25), blocks(1),
  param(3, P.feedback, -0.3), param(50, P.feedback, 1.7), note(50, 45, 2.5), blocks(1),
  blocks(16),
]);
s.oddBlocks = lines(48000, [
  note(0, 60, 0.9), `process 1`, `process 37`, note(10, 64, 0.7), `process 100`, `process 128 3`,
  off(0, 60), `process 5`, `process 0`, `process 77 20`,
]);
for (const rate of [44100, 96000]) {
  s[`rate${rate}`] = lines(rate, [note(0, 69, 1), note(17, 40, 0.6), blocks(3), note(64, 81, 0.8), blocks(6), off(0, 69), blocks(20)]);
}
s.rate22050 = lines(22050, [note(0, 100, 1), param(0, P.feedback, 1), blocks(20)]);

// Retrigger of a held note, note-off twice, note-off of a silent note,
// velocity 0, and a steal that takes a releasing voice.
s.retrigger = lines(48000, [
  note(0, 60, 0.9), blocks(2), note(30, 60, 0.7), blocks(1), blocks(4),
  off(0, 60), off(3, 60), off(9, 61), blocks(1), blocks(8),
  note(0, 30, 0), note(1, 31, 1), note(2, 32, 1), note(3, 33, 1), note(4, 34, 1), note(5, 35, 1), note(6, 36, 1),
  blocks(1), off(0, 33), note(10, 37, 1), note(11, 38, 1), note(12, 38, 0.5), blocks(1), blocks(20),
]);
// A controller event is refused: every retry renders up to it and redelivers
// the notes queued before it, until reset empties the queue.
s.controlRetry = lines(48000, [
  note(0, 60, 0.8), `event 4 10 7 0.5`, blocks(5), 'reset', note(3, 64, 1), blocks(10),
]);
s.edgeParams = lines(48000, [
  param(0, 1, 2.5), param(0, 7, -1), param(0, 13, 25), param(0, 17, 18.5),
  param(0, 2, 1.7), param(0, 8, -0.2), param(0, 3, 0), param(0, 9, 0.0004), param(0, 5, 1), param(0, 11, 1.3),
  param(0, 10, 0.0004), param(0, 16, 0), param(0, 20, 0.01), param(0, 12, 0), param(0, 6, -3),
  param(0, 0, 7), param(0, 22, 1), param(0, 23, 3), note(0, 0, 1), note(0, 127, 0.3), blocks(4),
  param(0, 0, -2), note(5, 21, 0.61), param(8, 22, 0), param(8, 24, -0.2), blocks(1), param(9, 24, 1), blocks(6),
  off(0, 0), off(0, 127), off(0, 21), blocks(30),
]);
// Sustain outside [0, 1] and sustain 1 on carriers that are heard.
s.edgeSustain = lines(48000, [
  param(0, 0, 5), param(0, 2, 1), param(0, 8, 1), param(0, 14, 1), param(0, 18, 1),
  param(0, 4, 0.01), param(0, 5, 1.4), param(0, 10, 0.02), param(0, 11, -0.5), param(0, 16, 0.005), param(0, 20, 0.3),
  note(0, 57, 1), blocks(8), param(0, 5, 1), param(0, 11, 0.999996), note(0, 64, 0.8), blocks(16),
  off(0, 57), off(0, 64), blocks(30),
]);
// Refused pushes and blocks: every status of push_event and process.
{
  const body = [
    'event 2 128 60 1', 'event 5 0 0 0', 'event 1 0 25 0.5', 'event 2 0 128 1', 'event 2 0 60 1.5',
    'event 3 0 60 0.5', 'event 4 0 7 1.1', 'event 2 0 60 NaN', 'event 2 0 60 Infinity', 'event 1 0 3 -Infinity',
    'event 2 20 60 2.5', 'event 2 10 61 1', 'event 2 20 64 0.123456', 'event 1 20 2 1e39',
    'process 129', 'process 128', 'process 128', 'reset',
  ];
  body.push('event 2 0 67 1');
  for (let k = 1; k < 64; k++) body.push(`event 1 ${k} 24 ${0.5 + k / 200}`);
  body.push('event 1 127 24 1', 'event 2 64 67 1', 'process 128 4', 'event 2 3 72 0.9', 'event 1 30 24 0.3', 'process 128 4');
  s.statuses = lines(48000, body);
}
s.rateOdd = lines(44100.7, [note(0, 69, 1), note(1, 76, 0.4), blocks(12), off(5, 69), blocks(12)]);
s.rate192k = lines(192000, [note(0, 50, 1), param(0, 21, 0.8), blocks(12), off(100, 50), blocks(12)]);
s.rate8k = lines(8000, [note(0, 90, 1), param(0, 0, 2), blocks(12), off(1, 90), blocks(12)]);

// Seeded random sessions: notes, note-offs and parameter changes anywhere in
// a block, varying block lengths.
function rng(seed) {
  let x = seed >>> 0;
  return () => {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    return x / 4294967296;
  };
}
const RANGES = [[0, 5], [0, 19], [0, 1], [0, 0.05], [0.01, 2], [0, 1], [0.01, 1], [0, 19], [0, 1], [0, 0.05],
  [0.01, 2], [0, 1], [0.01, 1], [0, 19], [0, 1], [0, 0.05], [0.01, 2], [0, 19], [0, 1], [0, 0.05], [0.01, 2],
  [0, 1], [0, 1], [0, 2], [0, 1]];
for (let seed = 1; seed <= fuzzCount; seed++) {
  const r = rng(seed * 2654435761);
  const rates = [48000, 44100, 96000, 32000, 88200, 48000, 22050, 176400];
  const body = [];
  const held = [];
  for (let b = 0; b < 40; b++) {
    const frames = r() < 0.7 ? 128 : 1 + Math.floor(r() * 128);
    const evs = [];
    const nev = Math.floor(r() * r() * 10);
    for (let k = 0; k < nev; k++) {
      const frame = Math.floor(r() * frames);
      const u = r();
      if (u < 0.35) {
        const n = 24 + Math.floor(r() * 80);
        held.push(n);
        const vel = r() < 0.1 ? 2 + r() : r();
        evs.push([frame, note(frame, n, vel)]);
      } else if (u < 0.55 && held.length) {
        const n = held.splice(Math.floor(r() * held.length), 1)[0];
        evs.push([frame, off(frame, n)]);
      } else {
        const i = Math.floor(r() * 25);
        const [lo, hi] = RANGES[i];
        let v = lo + (hi - lo) * r();
        if (r() < 0.05) v = v * 3 - 1;
        evs.push([frame, param(frame, i, v)]);
      }
    }
    evs.sort((x, y) => x[0] - y[0]);
    for (const e of evs) body.push(e[1]);
    body.push(`process ${frames}`);
  }
  s[`fuzz${seed}`] = lines(rates[(seed - 1) % rates.length], body);
}

for (const [name, text] of Object.entries(s)) writeFileSync(join(out, `${name}.txt`), text);
process.stdout.write(Object.keys(s).join('\n') + '\n');
