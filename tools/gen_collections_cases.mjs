#!/usr/bin/env node
// Writes the reference cases of the runtime's typed arrays, arrays, maps and
// sets into tests/runtime_collections/data/. Every result is what this Node
// computes with its own TypedArray, Array, Map, Set and Object.
//
// Encoding, one case per line, fields separated by single spaces:
//   numbers   16 hex digits of the IEEE bit pattern
//   lists     comma-separated items, "-" for an empty list
//   strings   hex of the UTF-8 bytes, "-" for the empty string
//
// Usage: node tools/gen_collections_cases.mjs [output-dir]
import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const outDir = process.argv[2] ?? join(here, '..', 'tests', 'runtime_collections', 'data');
mkdirSync(outDir, { recursive: true });

// Deterministic generator (xorshift128+), so the committed tables are stable.
let s0 = 0x9e3779b97f4a7c15n, s1 = 0xbf58476d1ce4e5b9n;
const M64 = (1n << 64n) - 1n;
function rnd64() {
  let x = s0, y = s1;
  s0 = y;
  x ^= (x << 23n) & M64;
  s1 = x ^ y ^ (x >> 17n) ^ (y >> 26n);
  return (s1 + y) & M64;
}
const rndInt = (n) => Number(rnd64() % BigInt(n));
const pick = (a) => a[rndInt(a.length)];

const dv = new DataView(new ArrayBuffer(8));
function hex(x) {
  dv.setFloat64(0, x);
  return dv.getBigUint64(0).toString(16).padStart(16, '0');
}
function fromBits(b) {
  dv.setBigUint64(0, BigInt.asUintN(64, b));
  return dv.getFloat64(0);
}
const hexList = (xs) => (xs.length ? xs.map(hex).join(',') : '-');
const strHex = (s) => (s.length ? Buffer.from(s, 'utf8').toString('hex') : '-');
const strList = (xs) => (xs.length ? xs.map((s) => (s.length ? strHex(s) : '.')).join(',') : '-');

// ---- typed arrays --------------------------------------------------------
const kinds = [Uint8Array, Uint32Array, Float32Array, Int32Array, Float64Array];

function storeValues() {
  const v = [0, -0, 1, -1, 1.9, -1.5, 255, 256, 300, -129, 1e20, -1e20, 2 ** 31, 2 ** 32, 2 ** 32 + 5,
    -(2 ** 32) - 1, 4294967295.9, 4294967296.5, 2 ** 53, 2 ** 64, 1e300, -1e300, 5e-324, -5e-324,
    NaN, Infinity, -Infinity, 0.5, -0.5, 2 ** 31 - 0.5, -(2 ** 31) - 0.5,
    // single-precision boundaries: ties, overflow, subnormals
    1 + 2 ** -24, 1 + 3 * 2 ** -24, 1 + 2 ** -24 + 2 ** -52, 3.4028234663852886e38,
    3.4028235677973366e38, 3.4028235677973362e38, 1.401298464324817e-45, 7.006492321624085e-46,
    7.006492321624087e-46, 1.1754942106924411e-38, 0.1, 16777217, -16777219];
  for (let i = 0; i < 120; i++) v.push(fromBits(rnd64()));
  for (let i = 0; i < 120; i++) v.push((Number(rnd64() >> 11n) / 2 ** 12) * (rndInt(2) ? 1 : -1));
  // midpoints between neighbouring floats, and one double either side
  const f = new Float32Array(1), b = new Uint32Array(f.buffer);
  for (let i = 0; i < 60; i++) {
    b[0] = Number(rnd64() & 0x7f7fffffn);
    const lo = f[0];
    b[0] += 1;
    const hi = f[0];
    const mid = (lo + hi) / 2;
    dv.setFloat64(0, mid);
    const mb = dv.getBigUint64(0);
    v.push(mid, fromBits(mb + 1n), fromBits(mb - 1n));
  }
  return v;
}

function typedStore() {
  const lines = [];
  for (const x of storeValues())
    kinds.forEach((K, k) => lines.push(`${k} ${hex(x)} ${hex(new K([x])[0])}`));
  return lines;
}

// Relative ranges of slice, subarray and fill on a Float64Array of n
// elements 0..n-1.
function typedRanges() {
  const args = [0, 1, 2, -1, -2, 3, 5, 7, -7, 1.5, -1.5, NaN, Infinity, -Infinity, -0];
  const lines = [];
  for (const n of [0, 1, 5]) {
    for (const s of args) {
      for (const e of args) {
        const a = Float64Array.from({ length: n }, (_, i) => i);
        const sl = Array.from(a.slice(s, e));
        const sub = a.subarray(s, e);
        const filled = Array.from(new Float64Array(a).fill(-1, s, e));
        lines.push(`${n} ${hex(s)} ${hex(e)} ${hexList(sl)} ${sub.byteOffset} ${sub.length} ${hexList(filled)}`);
      }
    }
  }
  return lines;
}

// target.set(source, offset) across element kinds: target kind, target
// length, source kind, source values, offset -> target contents or error.
function typedSetFrom() {
  const lines = [];
  const vals = [0, 1.5, -1, 300, 2 ** 32 + 7, NaN, -Infinity, 65.25, 1e10, -0.75];
  for (let i = 0; i < 240; i++) {
    const tk = rndInt(5), sk = rndInt(5);
    const tn = rndInt(7), sn = rndInt(6);
    const src = new kinds[sk](Array.from({ length: sn }, () => pick(vals)));
    const offset = pick([0, 1, 2, 3, -1, 0.5, 2.9, NaN, 6, 7, -0.5]);
    const t = new kinds[tk](Array.from({ length: tn }, (_, j) => j + 100));
    let result;
    try {
      t.set(src, offset);
      result = hexList(Array.from(t));
    } catch (e) {
      result = `!${e.constructor.name}:${strHex(e.message)}`;
    }
    lines.push(`${tk} ${tn} ${sk} ${hexList(Array.from(src))} ${hex(offset)} ${result}`);
  }
  return lines;
}

function typedNew() {
  const lines = [];
  for (const n of [0, 3, -1, -0.5, NaN, 2 ** 53, 2 ** 53 + 2, -Infinity, Infinity, 1.9, -1e21, 1e21, 2.5e-8 - 1]) {
    let r;
    try {
      r = `${new Uint8Array(n).length}`;
    } catch (e) {
      r = `!${e.constructor.name}:${strHex(e.message)}`;
    }
    lines.push(`${hex(n)} ${r}`);
  }
  return lines;
}

// ---- arrays ---------------------------------------------------------------
const numPool = [0, -0, 1, -1, 2.5, NaN, Infinity, -Infinity, 1e21, 1e-7, 0.1 + 0.2, 123456789012345680000, 5e-324, 42];
const randNums = (n) => Array.from({ length: n }, () => pick(numPool));

function arrays() {
  const L = [];
  const posArgs = [0, 1, 2, -1, -2, -5, 3, 10, 1.7, -1.7, NaN, Infinity, -Infinity, -0];
  for (let i = 0; i < 80; i++) {
    const a = randNums(rndInt(6));
    const x = pick(numPool);
    L.push(`indexOf ${hexList(a)} ${hex(x)} ${hex(a.indexOf(x))}`);
    L.push(`includes ${hexList(a)} ${hex(x)} ${a.includes(x) ? 1 : 0}`);
  }
  for (let i = 0; i < 150; i++) {
    const a = randNums(rndInt(6));
    const s = pick(posArgs), e = pick(posArgs);
    L.push(`slice ${hexList(a)} ${hex(s)} ${hex(e)} ${hexList(a.slice(s, e))}`);
    const b = a.slice();
    const removed = b.splice(s, e);
    L.push(`splice ${hexList(a)} ${hex(s)} ${hex(e)} ${hexList(removed)} ${hexList(b)}`);
  }
  for (let i = 0; i < 40; i++) {
    const a = randNums(rndInt(5));
    const sep = pick([',', '', ' - ', 'é', '\u{1F600}']);
    L.push(`join ${hexList(a)} ${strHex(sep)} ${strHex(a.join(sep))}`);
    L.push(`max ${hexList(a)} ${hex(Math.max(...a))}`);
    L.push(`min ${hexList(a)} ${hex(Math.min(...a))}`);
    L.push(`reverse ${hexList(a)} ${hexList(a.slice().reverse())}`);
    const b = randNums(rndInt(4));
    const c = a.slice();
    c.unshift(...b);
    L.push(`unshift ${hexList(a)} ${hexList(b)} ${hexList(c)}`);
  }
  for (const a of [[true, false], [], [false], [true, true, false]])
    L.push(`joinbool ${a.length ? a.map((v) => (v ? 1 : 0)).join(',') : '-'} ${strHex(',')} ${strHex(a.join(','))}`);
  for (const [m, z] of [[[0, -0], 0], [[-0, 0], 0], [[NaN, 1], 0], [[1, NaN, -0], 0]]) {
    L.push(`max ${hexList(m)} ${hex(Math.max(...m))}`);
    L.push(`min ${hexList(m)} ${hex(Math.min(...m))}`);
  }
  const strPool = ['a', 'bc', '', 'é', '\u{1F600}', 'xyz'];
  for (let i = 0; i < 30; i++) {
    const strs = Array.from({ length: rndInt(4) }, () => pick(strPool));
    const subs = Array.from({ length: rndInt(4) }, () => pick(strPool));
    // String.raw over a template object with these raw strings
    const raw = strs.length ? String.raw({ raw: strs }, ...subs) : '';
    L.push(`raw ${strList(strs)} ${strList(subs)} ${strHex(raw)}`);
  }
  return L;
}

// ---- maps and sets --------------------------------------------------------
// A case is a script of operations run against a Map; every observation is
// recorded on the operation's line. Walks iterate with for..of and apply
// mutations when a given number of entries has been visited.
const numKeys = [0, -0, 1, -1, 2.5, Infinity, -Infinity, 1e300, 5e-324,
  fromBits(0x7ff8000000000000n), fromBits(0x7ff0000000000001n), fromBits(0xfff8000000000000n),
  fromBits(0x7ff4000000000000n), 3, 4, 5, 6, 7, 8, 9, 10, 11, 12];
// NaN keys are written with the bit pattern chosen here; Node sees some NaN.
const numKeyBits = numKeys.map((k, i) => (Number.isNaN(k) ? null : hex(k)));
const nanBits = ['7ff8000000000000', '7ff0000000000001', 'fff8000000000000', '7ff4000000000000'];
function numKeyText(i) {
  if (numKeyBits[i] !== null) return numKeyBits[i];
  return nanBits[[9, 10, 11, 12].indexOf(i)];
}
const strKeys = ['', 'a', 'b', 'é', '\u{1F600}', 'ab', 'ba', 'key with spaces', '0', '-0', 'NaN', 'x'.repeat(40)];

function mapScript(kind, nOps) {
  const m = new Map();
  const lines = [`case ${kind}`];
  const keyAt = (i) => (kind === 'num' ? numKeys[i] : strKeys[i]);
  const keyText = (i) => (kind === 'num' ? numKeyText(i) : strHex(strKeys[i]) || '-');
  const nkeys = kind === 'num' ? numKeys.length : strKeys.length;
  // Every NaN key is one key; the runtime keeps it as the canonical NaN.
  const keyOut = (k) => (kind === 'num' ? (Number.isNaN(k) ? '7ff8000000000000' : hex(k)) : strHex(k));
  const dump = () => {
    const out = [];
    for (const [k, v] of m) out.push(`${keyOut(k)}:${hex(v)}`);
    return out.length ? out.join(',') : '-';
  };
  for (let op = 0; op < nOps; op++) {
    const r = rndInt(100);
    const ki = rndInt(nkeys);
    const k = keyAt(ki);
    if (r < 40) {
      const v = rndInt(1000) / 4;
      m.set(k, v);
      lines.push(`set ${keyText(ki)} ${hex(v)}`);
    } else if (r < 55) {
      lines.push(`del ${keyText(ki)} ${m.delete(k) ? 1 : 0}`);
    } else if (r < 65) {
      lines.push(`has ${keyText(ki)} ${m.has(k) ? 1 : 0}`);
    } else if (r < 75) {
      lines.push(`get ${keyText(ki)} ${m.has(k) ? hex(m.get(k)) : '-'}`);
    } else if (r < 80) {
      lines.push(`size ${m.size}`);
    } else if (r < 88) {
      lines.push(`dump ${dump()}`);
    } else if (r < 98) {
      // actions: "<visits>:<op>:<key>[:<value>]" joined by ';'
      const acts = [];
      const nacts = 1 + rndInt(3);
      for (let j = 0; j < nacts; j++) {
        const at = rndInt(Math.max(1, m.size + 1));
        const ai = rndInt(nkeys);
        const what = rndInt(10);
        if (what < 4) acts.push({ at, op: 'del', ki: ai });
        else if (what < 9) acts.push({ at, op: 'set', ki: ai, v: rndInt(1000) / 4 });
        else acts.push({ at, op: 'clear' });
      }
      const visited = [];
      let n = 0;
      for (const [key, val] of m) {
        visited.push(`${keyOut(key)}:${hex(val)}`);
        for (const a of acts) {
          if (a.at !== n) continue;
          if (a.op === 'del') m.delete(keyAt(a.ki));
          else if (a.op === 'set') m.set(keyAt(a.ki), a.v);
          else m.clear();
        }
        n++;
        if (n > 200) throw new Error('runaway walk');
      }
      const actText = acts.map((a) => a.op === 'clear' ? `${a.at}:clear:-` :
        a.op === 'del' ? `${a.at}:del:${keyText(a.ki)}` : `${a.at}:set:${keyText(a.ki)}:${hex(a.v)}`).join(';');
      lines.push(`walk ${actText} ${visited.length ? visited.join(',') : '-'}`);
    } else {
      m.clear();
      lines.push('clear');
    }
  }
  lines.push(`dump ${dump()}`);
  lines.push('end');
  return lines;
}

function maps() {
  const L = [];
  for (let i = 0; i < 40; i++) L.push(...mapScript('num', 10 + rndInt(60)));
  for (let i = 0; i < 40; i++) L.push(...mapScript('str', 10 + rndInt(60)));
  // A long script that drives growth, deletion and compaction.
  L.push(...mapScript('num', 600));
  L.push(...mapScript('str', 600));
  return L;
}

function sets() {
  const L = [];
  for (let i = 0; i < 40; i++) {
    const a = Array.from({ length: rndInt(10) }, () => numKeys[rndInt(numKeys.length)]);
    const s = new Set(a);
    L.push(`numset ${hexList(a)} ${hexList([...s])}`);
  }
  for (let i = 0; i < 30; i++) {
    const a = Array.from({ length: rndInt(10) }, () => pick(strKeys));
    L.push(`strset ${strList(a)} ${strList([...new Set(a)])}`);
  }
  // Property order of string keys: insert (and sometimes delete) keys in an
  // object, then read Object.keys.
  const propPool = ['b', '10', 'a', '2', '01', '0', '4294967294', '4294967295', '-1', '1.5', '00', '9',
    '99999999999', '1e3', 'length', '\u{1F600}', '123', '12', '42'];
  for (let i = 0; i < 40; i++) {
    const o = {};
    const ops = [];
    for (let j = 0; j < 2 + rndInt(14); j++) {
      const k = pick(propPool);
      if (rndInt(5) === 0) {
        delete o[k];
        ops.push(`-${strHex(k)}`);
      } else {
        o[k] = j;
        ops.push(`+${strHex(k)}`);
      }
    }
    L.push(`props ${ops.join(',')} ${strList(Object.keys(o))}`);
  }
  return L;
}

const header = (what) => [`# ${what}; generated by tools/gen_collections_cases.mjs with Node ${process.version}`];
writeFileSync(join(outDir, 'typed_store.txt'), [...header('kind value -> element read back'), ...typedStore()].join('\n') + '\n');
writeFileSync(join(outDir, 'typed_ranges.txt'),
  [...header('n start end -> slice, subarray byte offset and length, fill(-1)'), ...typedRanges()].join('\n') + '\n');
writeFileSync(join(outDir, 'typed_set_from.txt'),
  [...header('target kind, length, source kind, values, offset -> target or !Error:message'), ...typedSetFrom()].join('\n') + '\n');
writeFileSync(join(outDir, 'typed_new.txt'), [...header('length -> array length or !Error:message'), ...typedNew()].join('\n') + '\n');
writeFileSync(join(outDir, 'arrays.txt'), [...header('array operations'), ...arrays()].join('\n') + '\n');
writeFileSync(join(outDir, 'maps.txt'), [...header('map scripts'), ...maps()].join('\n') + '\n');
writeFileSync(join(outDir, 'sets.txt'), [...header('sets and property order'), ...sets()].join('\n') + '\n');
