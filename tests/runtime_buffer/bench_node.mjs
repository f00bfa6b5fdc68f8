#!/usr/bin/env node
// Node's own speed on the inputs of buffer_bench.cpp (see bench_data.h):
// utf8 decoding through Buffer toString and TextDecoder, base64 encoding
// through Buffer toString, in MB/s (10^6 bytes of input per second).
// Usage: node tests/runtime_buffer/bench_node.mjs
const SIZE = 1 << 20;
function xorshift() {
  let x = 2463534242;
  return () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x;
  };
}
function text(damaged) {
  const r = xorshift();
  const parts = [];
  let n = 0;
  while (n < SIZE) {
    const k = r() % 100, v = r();
    let cp;
    if (k < 70) cp = 0x20 + v % 95;
    else if (k < 85) cp = 0x80 + v % 0x780;
    else if (k < 95) { cp = 0x800 + v % 0xF800; if (cp >= 0xD800 && cp < 0xE000) cp += 0x800; }
    else cp = 0x10000 + v % 0x100000;
    const b = Buffer.from(String.fromCodePoint(cp), 'utf8');
    parts.push(b);
    n += b.length;
  }
  const out = Buffer.concat(parts).subarray(0, SIZE);
  if (damaged) for (let i = 63; i < out.length; i += 64) out[i] = 0xFF;
  return Buffer.from(out);
}
function randomBytes() {
  const r = xorshift();
  const out = Buffer.alloc(SIZE);
  for (let i = 0; i < SIZE; i++) out[i] = r() & 0xFF;
  return out;
}
function rate(name, bytes, fn) {
  for (let i = 0; i < 20; i++) fn();
  let iters = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < 1000000000n) {
    for (let i = 0; i < 10; i++) fn();
    iters += 10;
    elapsed = process.hrtime.bigint() - start;
  }
  const mbs = (bytes * iters) / (Number(elapsed) / 1e9) / 1e6;
  console.log(`${name.padEnd(28)} ${mbs.toFixed(0)} MB/s`);
}
const good = text(false), bad = text(true), raw = randomBytes();
const td = new TextDecoder();
rate('utf8 decode (toString)', SIZE, () => good.toString('utf8'));
rate('utf8 decode (TextDecoder)', SIZE, () => td.decode(good));
rate('utf8 decode ill-formed', SIZE, () => bad.toString('utf8'));
rate('base64 encode', SIZE, () => raw.toString('base64'));
