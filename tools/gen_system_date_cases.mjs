#!/usr/bin/env node
// Writes the reference tables of the runtime's dates into
// tests/runtime_system/data/, computed by this Node's Date:
//   date_parse.txt  text-hex -> time value, for texts in the accepted forms
//                   (random dates, times and zones) and mutations of them
//                   that this Node refuses too
//   date_iso.txt    time value -> ISO text, or "!" for "Invalid time value"
//   date_utc.txt    the seven Date.UTC arguments -> time value
//   date_local.txt  per zone (TZ=...), time value -> year month date day
//                   hours minutes seconds milliseconds offset, each getter
//                   computed in a child Node started with that TZ
// Numbers are IEEE hex.
//
// Usage: node tools/gen_system_date_cases.mjs [output-dir]
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { numHex, setup, xorshift } from './gen_system_common.mjs';

const { outDir, stamp } = setup('gen_system_date_cases.mjs');

const rnd = xorshift(0x1234567);
const ri = (lo, hi) => lo + Math.floor(rnd() * (hi - lo + 1));
const strHex = (s) => Buffer.from(s, 'utf8').toString('hex');
const p2 = (n) => String(n).padStart(2, '0');
const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// ---- parsing ----------------------------------------------------------------
function yearText() {
  const r = rnd();
  if (r < 0.7) return String(ri(0, 9999)).padStart(4, '0');
  const y = ri(0, 275760);
  return (rnd() < 0.5 ? '+' : '-') + String(y).padStart(6, '0');
}
function isoText() {
  let s = yearText();
  const shape = ri(0, 5);
  if (shape === 0) return s;
  s += '-' + p2(ri(1, 12));
  if (shape === 1) return s;
  s += '-' + p2(ri(1, 31));
  if (shape === 2) return s;
  const h = ri(0, 24);
  s += 'T' + p2(h) + ':' + p2(h === 24 ? 0 : ri(0, 59));
  if (rnd() < 0.7) {
    s += ':' + p2(h === 24 ? 0 : ri(0, 59));
    if (rnd() < 0.5) s += '.' + String(h === 24 ? 0 : ri(0, 999)).padStart(3, '0');
  }
  s += rnd() < 0.4 ? 'Z' : (rnd() < 0.5 ? '+' : '-') + p2(ri(0, 23)) + ':' + p2(ri(0, 59));
  return s;
}
function monthText() {
  const m = months[ri(0, 11)];
  const mm = rnd() < 0.2 ? m.toLowerCase() : rnd() < 0.1 ? m.toUpperCase() : m;
  const d = ri(1, 31);
  const sp = rnd() < 0.5 ? ' ' : '';
  const day = rnd() < 0.5 ? String(d).padStart(2, ' ') : sp + String(d);
  const h = ri(0, 24);
  return `${mm} ${day} ${p2(h)}:${p2(h === 24 ? 0 : ri(0, 59))}:${p2(h === 24 ? 0 : ri(0, 59))} ${String(ri(1000, 9999))} GMT`;
}
const mutations = [
  (s) => s.slice(0, -1), (s) => s + 'x', (s) => s.replace(/\d/, 'a'), (s) => s.replace(':', ''),
  (s) => s.replace('T', ' T'), (s) => s.replace(/(\d\d)$/, '$1$1'), (s) => s.replace('.', '.1'),
  (s) => s.replace(/\+|-/, '*'), (s) => s.replace(/:(\d\d)/, ':6$1'), (s) => s.replace(/^(..)/, '$1$1'),
];
const parseLines = [`# text-hex value; ${stamp}`];
// Texts this Node takes by its lenient fallback but the runtime refuses
// (two-digit milliseconds, the year -000000 with a date) are tested by hand.
const fixed = ['2020-01-01T24:00Z', '2020-01-01T24:00:01Z', '2020-01-01T24:00:00.001Z', '2020-01-01T10:00:00+24:00',
  '2020-02-31', '2020-02-32', '-000001-01-01T00:00Z', '+275760-09-13T00:00:00.000Z',
  '+275760-09-13T00:00:00.001Z', '-271821-04-20T00:00Z', '-271821-04-19T23:59:59.999Z', 'Feb 31 00:00:00 2020 GMT',
  'Jan 1 24:00:00 2020 GMT', 'Jan 1 24:00:01 2020 GMT', 'Dec 31 23:59:59 1999 GMT', 'jan  9 01:02:03 2049 GMT',
  'Jun 30 12:00:00 1950 GMT', '2020-13', '2020-00', '2020-01-00', '2020'];
const seen = new Set();
const addParse = (s, needNaN) => {
  if (seen.has(s)) return;
  const v = Date.parse(s);
  if (needNaN && !Number.isNaN(v)) return;
  seen.add(s);
  parseLines.push(`${strHex(s)} ${numHex(v)}`);
};
for (const s of fixed) addParse(s, false);
for (let i = 0; i < 600; i++) {
  const s = rnd() < 0.7 ? isoText() : monthText();
  addParse(s, false);
  addParse(mutations[ri(0, mutations.length - 1)](s), true);
}
fs.writeFileSync(join(outDir, 'date_parse.txt'), parseLines.join('\n') + '\n');

// ---- time values ------------------------------------------------------------
function timeValue() {
  const r = rnd();
  if (r < 0.1) return [0, -0, 8.64e15, -8.64e15, 8.64e15 + 1, NaN, Infinity, 253402300800000, -62167219200001, -1, 1.9,
    -1.9][ri(0, 11)];
  if (r < 0.6) return Math.round((rnd() - 0.3) * 4e12);  // 1843..2096, around DST changes too
  if (r < 0.8) return (rnd() - 0.5) * 1.728e16;
  return Math.trunc((rnd() - 0.5) * 1.728e16);
}
const isoLines = [`# value text-hex-or-!; ${stamp}`];
const values = [];
for (let i = 0; i < 500; i++) values.push(timeValue());
for (const t of values) {
  let out;
  try { out = strHex(new Date(t).toISOString()); } catch { out = '!'; }
  isoLines.push(`${numHex(t)} ${out}`);
}
fs.writeFileSync(join(outDir, 'date_iso.txt'), isoLines.join('\n') + '\n');

const utcLines = [`# year month day hours minutes seconds ms value; ${stamp}`];
const arg = (lo, hi) => (rnd() < 0.08 ? [NaN, Infinity, -Infinity, 1.5, -0.5, 1e7, -1e7, 2e7][ri(0, 7)]
  : rnd() < 0.2 ? ri(lo, hi) + rnd() : ri(lo, hi));
for (let i = 0; i < 500; i++) {
  const a = [rnd() < 0.2 ? ri(0, 99) : arg(-300000, 300000), arg(-30, 30), arg(-40, 40), arg(-30, 30),
    arg(-100, 100), arg(-100, 100), arg(-2000, 2000)];
  utcLines.push(`${a.map(numHex).join(' ')} ${numHex(Date.UTC(...a))}`);
}
fs.writeFileSync(join(outDir, 'date_utc.txt'), utcLines.join('\n') + '\n');

// ---- local time under several zones -----------------------------------------
const zones = ['UTC', 'Europe/Berlin', 'America/New_York', 'Asia/Kolkata', 'Australia/Lord_Howe'];
const localValues = values.filter((t) => !Number.isNaN(new Date(t).getTime()));
for (let y = 1900; y < 2100; y += 7) localValues.push(Date.UTC(y, 2, 26, 1, 30), Date.UTC(y, 9, 29, 0, 45),
  Date.UTC(y, 3, 5, 15, 10), Date.UTC(y, 10, 3, 6, 59, 59, 999));
const localLines = [`# zone value year month date day hours minutes seconds ms offset; ${stamp}`];
const script = `
const vals = JSON.parse(process.argv[1]);
const rows = vals.map((t) => { const d = new Date(t); return [d.getFullYear(), d.getMonth(), d.getDate(), d.getDay(),
  d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds(), d.getTimezoneOffset()]; });
process.stdout.write(JSON.stringify(rows));`;
for (const zone of zones) {
  const rows = JSON.parse(execFileSync(process.execPath, ['-e', script, JSON.stringify(localValues)],
    { env: { ...process.env, TZ: zone }, maxBuffer: 1 << 26 }).toString());
  localValues.forEach((t, i) => localLines.push(`${zone} ${numHex(t)} ${rows[i].map(numHex).join(' ')}`));
}
fs.writeFileSync(join(outDir, 'date_local.txt'), localLines.join('\n') + '\n');
