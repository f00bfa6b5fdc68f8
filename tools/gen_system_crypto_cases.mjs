#!/usr/bin/env node
// Writes the reference tables of the runtime's crypto library into
// tests/runtime_system/data/, computed by this Node's crypto module:
//   digests.txt   data-hex sha256 sha1 md5 (hex) sha256-b64 sha1-b64
//   hmac.txt      algorithm key-hex message-hex mac-hex
//   random_size.txt  size (IEEE hex) -> "-" (accepted) or the error message hex
//   certs/*.pem and certs.txt: certificates made here with the openssl
//                 command (EC and RSA keys, version 1 and 3, UTCTime and
//                 GeneralizedTime ends), each with Node's fingerprint and
//                 validity texts, tab-separated
// Running it again makes new certificates; commit them with the tables.
//
// Usage: node tools/gen_system_crypto_cases.mjs [output-dir]
import fs from 'node:fs';
import os from 'node:os';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { numHex, setup, xorshift } from './gen_system_common.mjs';

const { outDir, stamp } = setup('gen_system_crypto_cases.mjs');

const rnd = xorshift(0x7f4a7c15);
const ri = (lo, hi) => lo + Math.floor(rnd() * (hi - lo + 1));
const bytes = (n) => Buffer.from(Array.from({ length: n }, () => ri(0, 255)));
const hex = (b) => (b.length ? b.toString('hex') : '-');

// ---- digests ----------------------------------------------------------------
const lengths = [0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096];
for (let i = 0; i < 100; i++) lengths.push(ri(0, 300));
const digestLines = [`# data sha256 sha1 md5 sha256-b64 sha1-b64; ${stamp}`];
for (const n of lengths) {
  const d = bytes(n);
  const h = (a, e) => crypto.createHash(a).update(d).digest(e);
  digestLines.push([hex(d), h('sha256', 'hex'), h('sha1', 'hex'), h('md5', 'hex'), h('sha256', 'base64'),
    h('sha1', 'base64')].join(' '));
}
fs.writeFileSync(join(outDir, 'digests.txt'), digestLines.join('\n') + '\n');

const hmacLines = [`# algorithm key message mac; ${stamp}`];
for (let i = 0; i < 150; i++) {
  const alg = ['sha256', 'sha1', 'md5'][i % 3];
  const key = bytes([0, 1, 63, 64, 65, 200][ri(0, 5)] ?? ri(0, 150));
  const msg = bytes(rnd() < 0.2 ? ri(0, 3) : ri(0, 300));
  hmacLines.push([alg, hex(key), hex(msg), crypto.createHmac(alg, key).update(msg).digest('hex')].join(' '));
}
fs.writeFileSync(join(outDir, 'hmac.txt'), hmacLines.join('\n') + '\n');

// ---- random-string sizes ----------------------------------------------------
// Integers above 2^32 are left out: this Node groups their digits with "_",
// the runtime writes the plain number text.
const sizeLines = [`# size -> - or error message hex; ${stamp}`];
const specials = [NaN, Infinity, -Infinity, -1, -0.5, -0, 0, 0.5, 2.9, 2147483647, 2147483647.5, 2147483648, 4294967296,
  -2147483648, 1e-300, -1e-300, 3000000000.5];
for (let i = 0; i < 120; i++) {
  const s = i < specials.length ? specials[i] : (rnd() - 0.4) * 10 ** ri(0, 12) * (rnd() < 0.5 ? 1 : 1.0000001);
  if (Number.isInteger(s) && Math.abs(s) > 2 ** 32) continue;
  let out = '-';
  // Only the check runs: accepted sizes are not drawn here.
  if (!(s >= 0 && s <= 2147483647)) {
    try { crypto.randomBytes(s); out = 'accepted?'; } catch (e) { out = `${e.code}:${Buffer.from(e.message).toString('hex')}`; }
  }
  sizeLines.push(`${numHex(s)} ${out}`);
}
fs.writeFileSync(join(outDir, 'random_size.txt'), sizeLines.join('\n') + '\n');

// ---- certificates -----------------------------------------------------------
const certDir = join(outDir, 'certs');
fs.rmSync(certDir, { recursive: true, force: true });
fs.mkdirSync(certDir, { recursive: true });
const work = fs.mkdtempSync(join(os.tmpdir(), 'orvane-certgen-'));
const ssl = (...args) => execFileSync('openssl', args, { cwd: work, stdio: ['ignore', 'pipe', 'pipe'] });
ssl('ecparam', '-name', 'prime256v1', '-genkey', '-noout', '-out', 'ec.key');
ssl('genrsa', '-out', 'rsa.key', '2048');
const made = [];
const selfSigned = (name, key, days) => {
  ssl('req', '-x509', '-key', key, '-subj', `/CN=${name}`, '-days', String(days), '-out', `${name}.pem`);
  made.push(name);
};
const version1 = (name, key, days) => {
  ssl('req', '-new', '-key', key, '-subj', `/CN=${name}`, '-out', `${name}.csr`);
  ssl('x509', '-req', '-in', `${name}.csr`, '-signkey', key, '-days', String(days), '-out', `${name}.pem`);
  made.push(name);
};
selfSigned('ec-v3', 'ec.key', 30);
selfSigned('ec-v3-generalized', 'ec.key', 30000);  // ends after 2049: GeneralizedTime
selfSigned('rsa-v3', 'rsa.key', 365);
version1('ec-v1', 'ec.key', 13);
version1('rsa-v1', 'rsa.key', 9);
const certLines = [`# file fingerprint validFrom validTo (tab-separated); ${stamp}`];
for (const name of made) {
  const pem = fs.readFileSync(join(work, `${name}.pem`));
  fs.writeFileSync(join(certDir, `${name}.pem`), pem);
  const der = new crypto.X509Certificate(pem).raw;
  fs.writeFileSync(join(certDir, `${name}.der`), der);
  const c = new crypto.X509Certificate(pem);
  certLines.push([name, c.fingerprint, c.validFrom, c.validTo].join('\t'));
}
fs.rmSync(work, { recursive: true });
fs.writeFileSync(join(outDir, 'certs.txt'), certLines.join('\n') + '\n');
