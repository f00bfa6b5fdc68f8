// Regenerates the number-text vectors of tests/runtime_core/data with Node 20:
//   node tools/gen_runtime_core_number_text.mjs
// number_text.txt:  <16 hex digits of the double's bits> <String(x)>
// number_parse.txt: <fn> <radix> <hex of the input's UTF-8 bytes or -> <16 hex digits of the result>
//   fn: N = Number(s), F = parseFloat(s), I = parseInt(s, radix) (radix "u": no radix argument)
// Deterministic: a seeded splitmix64 drives every random choice.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const outDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'runtime_core', 'data');

let state = 0x9e3779b97f4a7c15n ^ 0x2545f4914f6cdd1dn;
const M64 = (1n << 64n) - 1n;
function next64() {
  state = (state + 0x9e3779b97f4a7c15n) & M64;
  let z = state;
  z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & M64;
  z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & M64;
  return z ^ (z >> 31n);
}
const below = (n) => Number(next64() % BigInt(n));

const buf = new DataView(new ArrayBuffer(8));
const fromBits = (b) => { buf.setBigUint64(0, b); return buf.getFloat64(0); };
const toBits = (x) => { buf.setFloat64(0, x); return buf.getBigUint64(0); };
const hex = (b) => b.toString(16).padStart(16, '0');
const nextUp = (x) => fromBits(toBits(x) + 1n);      // positive finite x
const nextDown = (x) => fromBits(toBits(x) - 1n);    // positive x > 0

const bits = [];
const addBits = (b) => bits.push(b & M64);
const add = (x) => { addBits(toBits(x)); };
const addBoth = (x) => { add(x); add(-x); };
const around = (x, k) => {
  let u = x, d = x;
  add(x); add(-x);
  for (let i = 0; i < k; i++) { u = nextUp(u); d = nextDown(d); addBoth(u); addBoth(d); }
};

// Specials.
add(0); add(-0); add(NaN); add(Infinity); add(-Infinity);
addBits(0x7ff0000000000001n); addBits(0xfff8000000000000n); addBits(0x7fffffffffffffffn);
add(0.1 + 0.2); add(Number.MAX_VALUE); add(Number.MIN_VALUE); add(Number.EPSILON);
add(123456789012345680000); add(2 ** 53); add(2 ** 53 + 2); add(2 ** 64);
// Uniform random bit patterns (NaNs and infinities included as they fall).
for (let i = 0; i < 50000; i++) addBits(next64());
// Subnormals.
for (let i = 0; i < 6000; i++) addBits(next64() & ((1n << 52n) - 1n) | ((next64() & 1n) << 63n));
addBits(1n); addBits((1n << 52n) - 1n); addBits(1n << 52n);
// Integers: small, up to 2^53, around 2^53, up to and past 1e21.
for (let i = 0; i <= 2000; i++) addBoth(i);
for (let i = 0; i < 6000; i++) addBoth(Number(next64() % (1n << 53n)));
for (let i = 0; i < 2000; i++) addBoth(Number(next64() % (10n ** 22n)));
for (let k = 0; k <= 63; k++) around(2 ** k, 2);
// Powers of ten and their neighbours.
for (let k = -323; k <= 308; k++) around(Number('1e' + k), 3);
// The fixed/exponent boundaries 1e21 and 1e-7 (and 1e-6).
around(1e21, 200); around(1e-7, 200); around(1e-6, 200);
for (let i = 0; i < 2000; i++) addBoth(1e20 + below(1e6) * 1e15);
for (let i = 0; i < 2000; i++) addBoth((1 + below(9000000) / 1e6) * 1e-7);
// Short decimals typed by people.
for (let i = 0; i < 5000; i++) addBoth(below(1000000) / 10 ** below(12));
// Random doubles of ordinary magnitude.
for (let i = 0; i < 8000; i++) {
  const exp = BigInt(900 + below(250));
  addBits((exp << 52n) | (next64() & ((1n << 52n) - 1n)) | ((next64() & 1n) << 63n));
}

const lines = bits.map((b) => `${hex(b)} ${String(fromBits(b))}`);
writeFileSync(join(outDir, 'number_text.txt'), lines.join('\n') + '\n');

// ---- text -> number ----
const enc = (s) => (s.length === 0 ? '-' : Buffer.from(s, 'utf8').toString('hex'));
const parse = [];
const push = (fn, radix, s) => {
  let v;
  if (fn === 'N') v = Number(s);
  else if (fn === 'F') v = parseFloat(s);
  else v = radix === 'u' ? parseInt(s) : parseInt(s, radix);
  parse.push(`${fn} ${radix} ${enc(s)} ${hex(toBits(v))}`);
};
const spaces = ['', ' ', '\t', '\n', '\u00a0', '\u2003', '\u3000', '\ufeff', '\u2028', ' \t '];
const pick = (a) => a[below(a.length)];
const digits = (n, alphabet = '0123456789') => { let s = ''; for (let i = 0; i < n; i++) s += alphabet[below(alphabet.length)]; return s; };

// Round trips of number texts.
for (let i = 0; i < 2000; i++) { const s = lines[below(lines.length)].split(' ')[1]; push('N', 'u', s); push('F', 'u', s); }
// Long decimal texts: correct rounding matters.
for (let i = 0; i < 2000; i++) {
  let s = (below(3) === 0 ? '-' : '') + digits(1 + below(40));
  if (below(2)) s += '.' + digits(below(30));
  if (below(2)) s += 'e' + pick(['', '+', '-']) + String(below(340));
  push('N', 'u', s); push('F', 'u', s);
  push('I', 'u', s); push('I', 10, s);
}
// Prefixed integers, radices, white space and junk.
const alnum = '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ';
for (let i = 0; i < 2000; i++) {
  const r = 2 + below(35);
  const s = pick(spaces) + pick(['', '-', '+']) + digits(1 + below(30), alnum.slice(0, Math.min(r + 2, 62))) + pick(['', 'z', '.5', ' ']);
  push('I', r, s);
  push('I', pick([0, 16, NaN, 1, 37, -1, 4294967306]), s);
}
for (let i = 0; i < 1500; i++) {
  const p = pick(['0x', '0X', '0o', '0O', '0b', '0B', '-0x', '+0b', '0']);
  const a = p.toLowerCase().endsWith('x') ? '0123456789abcdefABCDEFg' : p.toLowerCase().endsWith('o') ? '012345678' : '0123';
  const s = pick(spaces) + p + digits(below(70), a) + pick(spaces);
  push('N', 'u', s); push('I', 'u', s); push('I', 16, s); push('F', 'u', s);
}
const fixed = ['', ' ', '   ', ' 12 ', '0x10', '-0x10', '0b102', '1e', '1e+', 'e5', '.', '-', '+', '.5', '5.', '-.5e-3',
  'Infinity', '-Infinity', '+Infinity', 'infinity', 'Infinityx', '-Infinityx', '1_000', '  3.14abc', '08', '0x', '  -0x1A',
  '-0', '+0', '00', '0.0e0', '1e400', '-1e400', '1e-400', '2.4703282292062327e-324', '2.4703282292062328e-324',
  '9007199254740993', '18446744073709551615', '18446744073709551616', '123abc', 'zz', '\u00a0\u1680 42 \u205f',
  '0x' + 'f'.repeat(300), '1'.repeat(400), '0.' + '0'.repeat(340) + '1', '9'.repeat(309)];
for (const s of fixed) { push('N', 'u', s); push('F', 'u', s); push('I', 'u', s); push('I', 36, s); push('I', 0, s); push('I', 2, s); }
writeFileSync(join(outDir, 'number_parse.txt'), parse.join('\n') + '\n');
console.log(`number_text.txt: ${lines.length} cases; number_parse.txt: ${parse.length} cases`);
