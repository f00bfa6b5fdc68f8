// Regenerates tests/runtime_core/data/strings.txt with Node 20:
//   node tools/gen_runtime_core_strings.mjs
// Strings are written as the hex of their UTF-8 bytes ("-" for the empty string).
//   S <str>                 one case: then
//   L <UTF-16 length>
//   C <charCodeAt(i) for i = 0..length, comma-separated; NaN at the end>
//   A <charAt(i) for i = 0..length> where a lone surrogate half becomes U+FFFD
//   P <the whole character containing unit i, for i = 0..length>
//   O <UTF-8 byte offset of unit i for i = 0..length, "p" appended inside a pair>
//   R <a> <b> <sign of a<b / a>b as -1,0,1> <UTF-16 length of a + b>
//   G <piece>x<repeat> ...  a long string built from pieces, then
//   I <UTF-16 index> <charCodeAt> <UTF-8 byte offset of the index>   sampled probes
//   E <UTF-16 length of the long string>
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'runtime_core', 'data', 'strings.txt');

let state = 0x51f15e1234abcdefn;
const M64 = (1n << 64n) - 1n;
function next64() {
  state = (state + 0x9e3779b97f4a7c15n) & M64;
  let z = state;
  z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & M64;
  z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & M64;
  return z ^ (z >> 31n);
}
const below = (n) => Number(next64() % BigInt(n));
const pick = (a) => a[below(a.length)];

const enc = (s) => (s.length === 0 ? '-' : Buffer.from(s, 'utf8').toString('hex'));
const isHigh = (u) => u >= 0xd800 && u <= 0xdbff;
const isLow = (u) => u >= 0xdc00 && u <= 0xdfff;
const alphabet = ['a', 'b', 'Z', '0', ' ', '~', '\u0000', '\u007f', '\u0080', '\u00e9', '\u07ff', '\u0800', '\u20ac',
  '\ud7ff', '\ue000', '\uff61', '\ufffd', '\uffff', '\u{10000}', '\u{1f600}', '\u{1f601}', '\u{10ffff}', '\u{20000}'];

function wholeCharAt(s, i) {
  const u = s.charCodeAt(i);
  if (isHigh(u)) return String.fromCodePoint(s.codePointAt(i));
  if (isLow(u) && i > 0 && isHigh(s.charCodeAt(i - 1))) return String.fromCodePoint(s.codePointAt(i - 1));
  return s.charAt(i);
}
function byteOffset(s, i) {
  const u = s.charCodeAt(i);
  if (isLow(u) && i > 0 && isHigh(s.charCodeAt(i - 1))) return Buffer.byteLength(s.slice(0, i - 1)) + 'p';
  return String(Buffer.byteLength(s.slice(0, i)));
}

const lines = [];
const strs = [''];
for (let i = 0; i < 1200; i++) {
  const n = below(12);
  let s = '';
  for (let k = 0; k < n; k++) s += pick(below(3) === 0 ? alphabet.slice(0, 6) : alphabet);
  strs.push(s);
}
for (const s of strs) {
  lines.push(`S ${enc(s)}`);
  lines.push(`L ${s.length}`);
  const codes = [], chars = [], whole = [], offs = [];
  for (let i = 0; i <= s.length; i++) {
    codes.push(String(s.charCodeAt(i)));
    let c = s.charAt(i);
    if (c.length === 1 && (isHigh(c.charCodeAt(0)) || isLow(c.charCodeAt(0)))) c = '\ufffd';
    chars.push(enc(c));
    whole.push(enc(i < s.length ? wholeCharAt(s, i) : ''));
    offs.push(i < s.length ? byteOffset(s, i) : String(Buffer.byteLength(s)));
  }
  lines.push(`C ${codes.join(',')}`);
  lines.push(`A ${chars.join(',')}`);
  lines.push(`P ${whole.join(',')}`);
  lines.push(`O ${offs.join(',')}`);
}
// Ordering and concatenation of pairs; shared prefixes make the order interesting.
for (let i = 0; i < 4000; i++) {
  let a = pick(strs), b = pick(strs);
  if (below(3) === 0) b = a + pick(strs);
  if (below(5) === 0) b = a;
  if (below(4) === 0) { const p = pick(strs); a = p + a; b = p + b; }
  const c = a < b ? -1 : a > b ? 1 : 0;
  lines.push(`R ${enc(a)} ${enc(b)} ${c} ${(a + b).length}`);
}
// Long strings for the sparse table and its checkpoints.
const recipes = [
  [['a', 100000]],
  [['a', 90000], ['\u{1f600}', 1], ['b', 9996]],
  [['\u00e9', 40000], ['x', 3], ['\u{1f600}', 5000], ['\u20ac', 20000]],
  [['ab\u20ac\u{10000}', 30000]],
  [['\u{1f600}', 70000]],
  [['z', 65535], ['\u00e9', 1]],
  [['q', 4095], ['\u{1f601}', 1], ['r', 70000], ['\u0800', 3000]],
];
for (const r of recipes) {
  const s = r.map(([p, n]) => p.repeat(n)).join('');
  lines.push(`G ${r.map(([p, n]) => `${enc(p)}x${n}`).join(' ')}`);
  const probes = new Set([0, 1, s.length - 1, s.length, s.length + 5]);
  for (let k = 0; k < 300; k++) probes.add(below(s.length + 1));
  for (let k = 0; k < 50; k++) { const c = below(s.length); for (let d = -3; d <= 3; d++) if (c + d >= 0) probes.add(c + d); }
  const order = [...probes];
  for (const i of order) {
    const off = i < s.length ? byteOffset(s, i) : String(Buffer.byteLength(s));
    lines.push(`I ${i} ${s.charCodeAt(i)} ${off}`);
  }
  lines.push(`E ${s.length}`);
}
writeFileSync(out, lines.join('\n') + '\n');
console.log(`strings.txt: ${strs.length} strings, ${lines.length} lines`);
