#!/usr/bin/env node
// Writes the reference vectors of the runtime's Math functions into
// tests/runtime_math/data/, one file per function. Each line holds the
// argument bit patterns and the result bit pattern as 16 hex digits,
// separated by spaces. The results come from this Node's Math object; the
// inverse hyperbolic functions are the runtime's own formulas, evaluated here
// over Math.log / Math.log1p / Math.sqrt, which are the same fdlibm routines
// the runtime ports.
//
// Usage: node tools/gen_math_vectors.mjs [output-dir]
import { writeFileSync, mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = process.argv[2] ?? path.join(here, '..', 'tests', 'runtime_math', 'data');
mkdirSync(outDir, { recursive: true });

// ---- bit helpers --------------------------------------------------------
const f64 = new Float64Array(1);
const u64 = new BigUint64Array(f64.buffer);
const bitsOf = (x) => { f64[0] = x; return u64[0]; };
const fromBits = (b) => { u64[0] = BigInt.asUintN(64, b); return f64[0]; };
const hex = (b) => b.toString(16).padStart(16, '0');
const nextUp = (x) => {
  if (Number.isNaN(x) || x === Infinity) return x;
  if (x === 0) return Number.MIN_VALUE;
  const b = bitsOf(x);
  return fromBits(x > 0 ? b + 1n : b - 1n);
};
const nextDown = (x) => -nextUp(-x);
const fromHi = (hi, lo = 0) => fromBits((BigInt(hi >>> 0) << 32n) | BigInt(lo >>> 0));

// Arguments are kept as bit patterns so NaN payloads survive into the file.
const NAN_PAYLOADS = [0x7ff8000000000000n, 0xfff8000000000000n, 0x7ff0000000000001n,
  0x7ff4000000000000n, 0xfff0000000000abcn];

// ---- deterministic PRNG (splitmix64) -------------------------------------
function makeRng(seed) {
  let s = BigInt.asUintN(64, BigInt(seed));
  const next = () => {
    s = BigInt.asUintN(64, s + 0x9e3779b97f4a7c15n);
    let z = s;
    z = BigInt.asUintN(64, (z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n);
    z = BigInt.asUintN(64, (z ^ (z >> 27n)) * 0x94d049bb133111ebn);
    return z ^ (z >> 31n);
  };
  const unit = () => Number(next() >> 11n) / 2 ** 53; // [0, 1)
  return {
    bits: next,
    unit,
    range: (a, b) => a + (b - a) * unit(),
    // log-uniform magnitude in [2^e0, 2^e1), random sign when signed
    logUniform: (e0, e1, signed = true) => {
      const v = 2 ** (e0 + (e1 - e0) * unit());
      return signed && (next() & 1n) ? -v : v;
    },
    anyDouble: () => fromBits(next()),
    int: (n) => Number(next() % BigInt(n)),
  };
}

// ---- input sets ----------------------------------------------------------
const SPECIAL = [0, -0, Infinity, -Infinity, 1, -1, 0.5, -0.5, 2, -2, 3, -3, 10, -10,
  Number.MIN_VALUE, -Number.MIN_VALUE, 2.2250738585072014e-308, -2.2250738585072014e-308,
  2.225073858507201e-308, Number.MAX_VALUE, -Number.MAX_VALUE, Math.PI, -Math.PI, Math.E,
  1e-300, -1e-300, 1e300, -1e300, 0.1, -0.1, 1.5, -1.5, 100, -100, 1e-10, 1e10,
  4.9406564584124654e-322, 2 ** -1074 * 12345];

// Each boundary contributes itself, its neighbours and their negatives.
function around(list, count = 1) {
  const out = [];
  for (const b of list) {
    let up = b, down = b;
    out.push(b, -b);
    for (let i = 0; i < count; i++) {
      up = nextUp(up); down = nextDown(down);
      out.push(up, down, -up, -down);
    }
  }
  return out;
}

const seedOf = (name) => [...name].reduce((h, c) => (h * 131 + c.charCodeAt(0)) >>> 0, 7);

function unaryInputs(name, boundaries, ranges, randomCount) {
  const rng = makeRng(seedOf(name));
  const vals = [...SPECIAL, ...around(boundaries, 1)];
  for (const [lo, hi, n] of ranges) for (let i = 0; i < n; i++) vals.push(rng.range(lo, hi));
  for (let i = 0; i < randomCount; i++) vals.push(rng.logUniform(-60, 60));
  for (let i = 0; i < randomCount / 4; i++) vals.push(rng.anyDouble());
  const bits = vals.map(bitsOf);
  return [...NAN_PAYLOADS, ...bits];
}

const piMultiples = [];
for (let k = 1; k <= 128; k++) piMultiples.push(k * Math.PI / 4);
for (let k = 1; k <= 32; k++) piMultiples.push(k * Math.PI / 2 * 4096, k * 65536 * Math.PI);
const hugeTrig = [];
{
  const rng = makeRng(99);
  for (let i = 0; i < 150; i++) hugeTrig.push(rng.logUniform(20, 997));
  for (let e = 20; e <= 1023; e += 9) hugeTrig.push(2 ** e, 1.2345678901234567 * 2 ** e);
  // Arguments famously close to multiples of pi/2.
  hugeTrig.push(6381956970095103 * 2 ** 797, 5261692873635770 * 2 ** 499, 1e22, 1e300, 1.0e200,
    8.98846567431158e307, 2 ** 19 * Math.PI / 2, 2 ** 20 * Math.PI / 2, 1647099.3291652855);
}
const trigBoundaries = [2 ** -27, 2 ** -28, 2 ** -26, fromHi(0x3fe921fb), fromHi(0x3fe921fb, 0xffffffff),
  fromHi(0x4002d97c), fromHi(0x3ff921fb, 0x54442d18), fromHi(0x413921fb), fromHi(0x413921fc),
  fromHi(0x3FE59428), fromHi(0x3FD33333), fromHi(0x3fe90000), 0.6744, 0.78125, 0.3,
  ...piMultiples, ...hugeTrig];

function trigInputs(name) {
  return unaryInputs(name, trigBoundaries, [[-10, 10, 800], [-200, 200, 400], [-1e6, 1e6, 200]], 600);
}

// The instrument takes the sine of n * phase, phase in [0, 2pi), n up to 24.
function sinInputs() {
  const list = trigInputs('sin');
  const n = 8000;
  for (let i = 0; i <= n; i++) list.push(bitsOf(i * 160 / n));
  const rng = makeRng(160);
  for (let i = 0; i < 1000; i++) {
    const phase = Math.fround(rng.range(0, 2 * Math.PI));
    list.push(bitsOf((1 + rng.int(24)) * phase));
  }
  return list;
}

const ln2 = Math.LN2;
const expBoundaries = [2 ** -28, 2 ** -27, 2 ** -54, 2 ** -55, fromHi(0x3fd62e42), fromHi(0x3fd62e43),
  fromHi(0x3FF0A2B2), fromHi(0x4043687A), fromHi(0x40862E42), 709.782712893384, 709.7827128933841,
  -745.1332191019411, -745.1332191019412, -708.3964185322641, -744.44007192138, -708, -709, -710,
  -740, 1, -1, 22, 56 * ln2, 0.25, -0.25];
for (let k = -1080; k <= 1030; k += 13) expBoundaries.push(k * ln2);
for (let k = -8; k <= 8; k++) expBoundaries.push(k * ln2 / 2);

const logBoundaries = [1, 2, 4, 0.5, 0.25, Math.SQRT2, Math.SQRT1_2, 1 + 2 ** -20, 1 - 2 ** -20,
  1 + 2 ** -19, 1 + 2 ** -30, fromHi(0x3ff6a09e), fromHi(0x3ff6a09f), fromHi(0x3fe6a09e),
  fromHi(0x3FDA827A), fromHi(0xbfd2bec3), fromHi(0xbfd2bec4), fromHi(0xbfd2bec4, 0xffffffff), 0.41422, -0.2929, 2 ** -29, 2 ** -54, 2 ** 53, 2 ** 54,
  0.9999999999999999, 1.0000000000000002, 10, 100, 1000, 1e15, 1e22, 1e-5, 1e-4, 0.001];
for (let e = -1074; e <= 1023; e += 11) logBoundaries.push(2 ** e);
for (let k = 0; k <= 22; k++) logBoundaries.push(10 ** k);

function logInputs(name) {
  const list = unaryInputs(name, logBoundaries, [[0, 10, 1200], [0.5, 2, 400], [-1, 1, 200], [0, 1e-4, 100]], 700);
  return list;
}

const hypBoundaries = [22, 2 ** -28, 2 ** -55, 1, fromHi(0x3fd62e43), 709.7822265625, fromHi(0x40862E42),
  710.4758600739439, 710.475860073944, 0.5 * ln2, 1e154, 1.0000000000000002e154, 1e-8, 1 + 1e-8,
  1 + 2e-8, 1.00000001, 2 ** 28, 0.9999999999999999, 0.5, 2, 1e-300, 1e-20, 30];

const atanBoundaries = [7 / 16, 11 / 16, 19 / 16, 39 / 16, 2 ** 66, 2 ** -29, 2 ** -27, 0.5, 0.975,
  fromHi(0x3FEF3333), fromHi(0x3fe00000), fromHi(0x3c600000), 2 ** -57, 0.9999999999999999];

function writeUnary(name, inputs, fn) {
  const seen = new Set();
  const lines = [];
  for (const b of inputs) {
    if (seen.has(b)) continue;
    seen.add(b);
    lines.push(`${hex(b)} ${hex(bitsOf(fn(fromBits(b))))}`);
  }
  writeFileSync(path.join(outDir, `${name}.txt`), lines.join('\n') + '\n');
  return lines.length;
}

function writeBinary(name, pairs, fn) {
  const seen = new Set();
  const lines = [];
  for (const [a, b] of pairs) {
    const key = `${a}:${b}`;
    if (seen.has(key)) continue;
    seen.add(key);
    lines.push(`${hex(a)} ${hex(b)} ${hex(bitsOf(fn(fromBits(a), fromBits(b))))}`);
  }
  writeFileSync(path.join(outDir, `${name}.txt`), lines.join('\n') + '\n');
  return lines.length;
}

// ---- the runtime's own formulas ------------------------------------------
const LN2 = 0.6931471805599453;
function asinhFormula(x) {
  if (x === 0 || !Number.isFinite(x)) return x;
  const t = Math.abs(x);
  const r = t > 1e154 ? Math.log(t) + LN2 : Math.log1p(t + t * t / (Math.sqrt(t * t + 1) + 1));
  return x < 0 ? -r : r;
}
function acoshFormula(x) {
  if (Number.isNaN(x) || x < 1) return NaN;
  if (x === Infinity) return x;
  if (x === 1) return 0;
  const c = x - 1;
  if (c < 1e-8) return Math.sqrt(c + c);
  if (x > 1e154) return Math.log(x) + LN2;
  return Math.log1p(c + Math.sqrt(c * (x + 1)));
}
function atanhFormula(x) {
  if (x === 0 || Number.isNaN(x)) return x;
  if (x === 1) return Infinity;
  if (x === -1) return -Infinity;
  if (Math.abs(x) > 1) return NaN;
  const t = Math.abs(x);
  const r = Math.log1p((t + t) / (1 - t)) * 0.5;
  return x < 0 ? -r : r;
}

// ---- binary input sets ---------------------------------------------------
function powPairs() {
  const rng = makeRng(seedOf('pow'));
  const xs = [0, -0, 1, -1, 2, -2, 0.5, -0.5, 3, -3, 10, Infinity, -Infinity, NaN, 1e-300, 1e300,
    Number.MIN_VALUE, -Number.MIN_VALUE, Number.MAX_VALUE, 0.9999999999999999, 1.0000000000000002,
    1 - 2 ** -20, 1 + 2 ** -21, -1.0000000000000002, Math.E, 1e-4, 0.0001, 7, -7];
  const ys = [0, -0, 1, -1, 2, -2, 0.5, -0.5, 3, -3, 4, 1.5, -1.5, Infinity, -Infinity, NaN,
    2 ** 31, 2 ** 31 + 1, 2 ** 31 + 0.5, 2 ** 52 + 1, 2 ** 53, 2 ** 63, 2 ** 64, 2 ** 65, -(2 ** 64),
    1e300, -1e300, 1024, 1023, -1074, -1075, -1022, 1 / 3, 1.35, 0.1, 1e-300, 53, 54];
  const pairs = [];
  for (const x of xs) for (const y of ys) pairs.push([bitsOf(x), bitsOf(y)]);
  for (const p of NAN_PAYLOADS) pairs.push([p, bitsOf(0)], [p, bitsOf(-0)], [p, bitsOf(1)],
    [bitsOf(1), p], [bitsOf(-1), p], [bitsOf(2), p]);
  // The instrument's note frequencies: 2^((note - 69) / 12).
  for (let note = -200; note <= 327; note++) pairs.push([bitsOf(2), bitsOf((note - 69) / 12)]);
  // Envelope segments: max(1e-4, sustain)^(1/frames) and (1e-4/level)^(1/frames).
  for (let i = 0; i < 900; i++) {
    const frames = 1 + rng.int(rng.unit() < 0.5 ? 2000 : 400000);
    const sustain = Math.max(1e-4, Math.fround(rng.unit()));
    pairs.push([bitsOf(sustain), bitsOf(1 / frames)]);
    const level = Math.max(1e-4, Math.fround(rng.unit()));
    pairs.push([bitsOf(1e-4 / level), bitsOf(1 / frames)]);
  }
  // Velocity curve vel^1.35 and decibel-style 10^(x/20).
  for (let i = 0; i < 300; i++) pairs.push([bitsOf(Math.fround(rng.unit())), bitsOf(1.35)]);
  for (let i = 0; i < 400; i++) pairs.push([bitsOf(10), bitsOf(rng.range(-20, 20))]);
  for (let i = 0; i < 300; i++) pairs.push([bitsOf(2), bitsOf(rng.range(-1100, 1100))]);
  // Integer powers (exact results), negative bases with integer exponents.
  for (let i = 0; i < 300; i++) {
    const x = rng.int(40) - 20, y = rng.int(60) - 20;
    pairs.push([bitsOf(x), bitsOf(y)], [bitsOf(x + 0.5), bitsOf(y)]);
  }
  // General random.
  for (let i = 0; i < 1200; i++) pairs.push([bitsOf(rng.logUniform(-30, 30, false)), bitsOf(rng.range(-40, 40))]);
  for (let i = 0; i < 400; i++) pairs.push([bitsOf(rng.logUniform(-1074, 1023, true)), bitsOf(rng.logUniform(-10, 12))]);
  for (let i = 0; i < 300; i++) pairs.push([bitsOf(1 + rng.range(-1e-6, 1e-6)), bitsOf(rng.logUniform(20, 40))]);
  for (let i = 0; i < 200; i++) pairs.push([rng.bits(), rng.bits()]);
  return pairs;
}

function atan2Pairs() {
  const rng = makeRng(seedOf('atan2'));
  const sp = [0, -0, 1, -1, 2, -2, 0.5, Infinity, -Infinity, NaN, 1e-300, -1e-300, 1e300, -1e300,
    Number.MIN_VALUE, Number.MAX_VALUE, 3, -3];
  const pairs = [];
  for (const y of sp) for (const x of sp) pairs.push([bitsOf(y), bitsOf(x)]);
  for (let i = 0; i < 2000; i++) pairs.push([bitsOf(rng.range(-10, 10)), bitsOf(rng.range(-10, 10))]);
  for (let i = 0; i < 1200; i++) pairs.push([bitsOf(rng.logUniform(-80, 80)), bitsOf(rng.logUniform(-80, 80))]);
  for (let i = 0; i < 100; i++) pairs.push([rng.bits(), rng.bits()]);
  return pairs;
}

function minMaxPairs(name) {
  const rng = makeRng(seedOf(name));
  const sp = [0, -0, 1, -1, Infinity, -Infinity, NaN, 0.5, -0.5, Number.MIN_VALUE, -Number.MIN_VALUE, 1e300];
  const pairs = [];
  for (const a of sp) for (const b of sp) pairs.push([bitsOf(a), bitsOf(b)]);
  for (const p of NAN_PAYLOADS) pairs.push([p, bitsOf(1)], [bitsOf(1), p], [p, bitsOf(-0)]);
  for (let i = 0; i < 3000; i++) pairs.push([bitsOf(rng.range(-4, 4)), bitsOf(rng.range(-4, 4))]);
  return pairs;
}

function imulPairs() {
  const rng = makeRng(seedOf('imul'));
  const sp = [0, -0, 1, -1, 5, 4294967295, 4294967296, 4294967297, 2147483647, 2147483648, -2147483648,
    -2147483649, 2 ** 53, 2 ** 53 + 2, -(2 ** 53), 1e300, -1e300, Infinity, -Infinity, NaN, 0.5, -0.5,
    1.9, -1.9, 65535, 65536, 123456789, -123456789, 2 ** 64, 2 ** 84 + 2 ** 40, 1e20, 4294967295.9];
  const pairs = [];
  for (const a of sp) for (const b of sp) pairs.push([bitsOf(a), bitsOf(b)]);
  for (let i = 0; i < 1500; i++) pairs.push([bitsOf(rng.range(-(2 ** 33), 2 ** 33)), bitsOf(rng.range(-(2 ** 33), 2 ** 33))]);
  for (let i = 0; i < 800; i++) pairs.push([bitsOf(Math.trunc(rng.range(-(2 ** 32), 2 ** 32))), bitsOf(Math.trunc(rng.range(-(2 ** 32), 2 ** 32)))]);
  for (let i = 0; i < 400; i++) pairs.push([bitsOf(rng.logUniform(0, 90)), bitsOf(rng.logUniform(0, 90))]);
  return pairs;
}

function roundInputs() {
  const rng = makeRng(seedOf('round'));
  const vals = [0.49999999999999994, -0.49999999999999994, 2.5, -2.5, -0.4, -0.5, 0.5, 1.5, -1.5,
    2 ** 52, 2 ** 52 + 0.5, 2 ** 52 - 0.5, 2 ** 53, 2 ** 53 - 1, -(2 ** 52) - 0.5, 4503599627370495.5,
    -4503599627370495.5, 1e300, -1e300];
  for (let k = -50; k <= 50; k++) vals.push(k + 0.5, nextUp(k + 0.5), nextDown(k + 0.5), k, nextUp(k), nextDown(k));
  for (let i = 0; i < 2000; i++) vals.push(rng.range(-100, 100));
  for (let i = 0; i < 800; i++) vals.push(rng.logUniform(-30, 60));
  for (let i = 0; i < 200; i++) vals.push(Math.floor(rng.range(-1e6, 1e6)) + 0.5);
  return [...NAN_PAYLOADS, ...SPECIAL.map(bitsOf), ...vals.map(bitsOf)];
}

// ---- write everything ----------------------------------------------------
const counts = {};
counts.sin = writeUnary('sin', sinInputs(), Math.sin);
counts.cos = writeUnary('cos', trigInputs('cos'), Math.cos);
counts.tan = writeUnary('tan', trigInputs('tan'), Math.tan);
const inv = unaryInputs('asin', atanBoundaries, [[-1, 1, 2500], [-1e-3, 1e-3, 300], [0.97, 1, 300], [-1, -0.97, 300]], 200);
counts.asin = writeUnary('asin', inv, Math.asin);
counts.acos = writeUnary('acos', unaryInputs('acos', atanBoundaries, [[-1, 1, 2500], [-1e-3, 1e-3, 300], [0.97, 1, 300], [-1, -0.97, 300]], 200), Math.acos);
counts.atan = writeUnary('atan', unaryInputs('atan', atanBoundaries, [[-3, 3, 2000], [-100, 100, 500]], 800), Math.atan);
counts.atan2 = writeBinary('atan2', atan2Pairs(), Math.atan2);
const hypRanges = [[-25, 25, 1500], [-1, 1, 600], [-720, 720, 500]];
counts.sinh = writeUnary('sinh', unaryInputs('sinh', [...hypBoundaries, ...expBoundaries], hypRanges, 400), Math.sinh);
counts.cosh = writeUnary('cosh', unaryInputs('cosh', [...hypBoundaries, ...expBoundaries], hypRanges, 400), Math.cosh);
counts.tanh = writeUnary('tanh', unaryInputs('tanh', [...hypBoundaries, ...expBoundaries], hypRanges, 400), Math.tanh);
counts.asinh = writeUnary('asinh', unaryInputs('asinh', hypBoundaries, [[-10, 10, 1500], [-1, 1, 500]], 1000), asinhFormula);
counts.acosh = writeUnary('acosh', unaryInputs('acosh', hypBoundaries, [[1, 10, 1500], [1, 1.0001, 500], [1, 1 + 1e-7, 200]], 1000), acoshFormula);
counts.atanh = writeUnary('atanh', unaryInputs('atanh', [...hypBoundaries, ...atanBoundaries], [[-1, 1, 2500], [0.999, 1, 300], [-1, -0.999, 300]], 400), atanhFormula);
counts.cbrt = writeUnary('cbrt', unaryInputs('cbrt', logBoundaries, [[-10, 10, 1500], [-1e-300, 1e-300, 200]], 1000), Math.cbrt);
counts.exp = writeUnary('exp', unaryInputs('exp', expBoundaries, [[-10, 10, 1200], [-750, 720, 800], [-1, 1, 300]], 400), Math.exp);
counts.expm1 = writeUnary('expm1', unaryInputs('expm1', expBoundaries, [[-10, 10, 1200], [-750, 720, 600], [-1, 1, 500]], 400), Math.expm1);
counts.log = writeUnary('log', logInputs('log'), Math.log);
counts.log1p = writeUnary('log1p', unaryInputs('log1p', logBoundaries.map((v) => v - 1).concat(logBoundaries), [[-1, 1, 1500], [-1, 10, 800], [-1e-5, 1e-5, 300]], 700), Math.log1p);
counts.log2 = writeUnary('log2', logInputs('log2'), Math.log2);
counts.log10 = writeUnary('log10', logInputs('log10'), Math.log10);
counts.pow = writeBinary('pow', powPairs(), Math.pow);
counts.min = writeBinary('min', minMaxPairs('min'), Math.min);
counts.max = writeBinary('max', minMaxPairs('max'), Math.max);
counts.round = writeUnary('round', roundInputs(), Math.round);
counts.imul = writeBinary('imul', imulPairs(), Math.imul);

// How often the runtime's own inverse hyperbolic formulas part from this
// engine's built-ins (informational; the vectors hold the formulas' results).
const diff = { asinh: [0, asinhFormula, Math.asinh], acosh: [0, acoshFormula, Math.acosh], atanh: [0, atanhFormula, Math.atanh] };
for (const [name, entry] of Object.entries(diff)) {
  const rng = makeRng(seedOf(name) + 1);
  for (let i = 0; i < 100000; i++) {
    const x = name === 'acosh' ? 1 + rng.logUniform(-40, 40, false) : name === 'atanh' ? rng.range(-1, 1) : rng.logUniform(-40, 40);
    if (bitsOf(entry[1](x)) !== bitsOf(entry[2](x))) entry[0]++;
  }
}
console.log(`node ${process.version}`);
for (const [k, v] of Object.entries(counts)) console.log(`${k.padEnd(6)} ${v}`);
for (const [k, v] of Object.entries(diff)) console.log(`${k}: own formula differs from Math.${k} on ${v[0]} of 100000 random arguments`);
