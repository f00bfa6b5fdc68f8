#!/usr/bin/env node
// Writes the reference tables of the runtime's file library into
// tests/runtime_system/data/, taken from this Node on this system:
//   errno.txt      number name text, for the 20 errnos of the runtime's table
//   fs_errors.txt  the errors of file operations on a fixture made in a
//                  temporary folder (missing, existing, non-directory and
//                  permission-denied paths, paths holding NUL bytes)
//   fs_write_args.txt  writeSync argument checks with random sizes
//
// fs_errors.txt, one case per line, tab-separated:
//   op  args  class  code  message
// args are comma-separated hex of the UTF-8 bytes; "@" in an argument or the
// message stands for the fixture folder. The fixture: @/f (file "hello"),
// @/x (file, mode 0644), @/d (folder holding d/g), @/e (empty folder); @/m
// never exists.
//
// Usage: node tools/gen_system_fs_cases.mjs [output-dir]
import fs from 'node:fs';
import os from 'node:os';
import util from 'node:util';
import { join } from 'node:path';
import { numHex, setup, xorshift } from './gen_system_common.mjs';

const { outDir, stamp } = setup('gen_system_fs_cases.mjs');

// ---- errno table ----------------------------------------------------------
const names = ['EPERM', 'ENOENT', 'EIO', 'EBADF', 'ENOMEM', 'EACCES', 'EBUSY', 'EEXIST', 'EXDEV', 'ENOTDIR',
  'EISDIR', 'EINVAL', 'EFBIG', 'ENOSPC', 'ESPIPE', 'EROFS', 'EPIPE', 'EAGAIN', 'ENAMETOOLONG', 'ENOTEMPTY'];
const map = util.getSystemErrorMap();
const errnoLines = [`# errno name text; ${stamp}`];
for (const n of names) {
  const num = os.constants.errno[n];
  const [name, text] = map.get(-num);
  if (name !== n) throw new Error(`errno ${num}: ${name} is not ${n}`);
  errnoLines.push(`${num} ${name} ${text}`);
}
fs.writeFileSync(join(outDir, 'errno.txt'), errnoLines.join('\n') + '\n');

// ---- file-operation errors ------------------------------------------------
const root = fs.mkdtempSync(join(os.tmpdir(), 'orvane-fsgen-'));
fs.writeFileSync(join(root, 'f'), 'hello');
fs.writeFileSync(join(root, 'x'), 'x', { mode: 0o644 });
fs.chmodSync(join(root, 'x'), 0o644);
fs.mkdirSync(join(root, 'd'));
fs.writeFileSync(join(root, 'd', 'g'), 'g');
fs.mkdirSync(join(root, 'e'));
const P = (rel) => (rel.includes('\0') ? rel : `${root}/${rel}`);

// [op of the runtime, Node call, arguments]
const cases = [
  ['read_file', (a) => fs.readFileSync(a), ['m']],
  ['read_file', (a) => fs.readFileSync(a), ['f/z']],
  ['open_r', (a) => fs.openSync(a, 'r'), ['m']],
  ['open_r', (a) => fs.openSync(a, 'r'), ['f/z']],
  ['open_w', (a) => fs.openSync(a, 'w'), ['d']],
  ['open_wx', (a) => fs.openSync(a, 'wx'), ['f']],
  ['open_xa', (a) => fs.openSync(a, 'xa'), ['f']],
  ['write_file', (a) => fs.writeFileSync(a, 'x'), ['m/z']],
  ['write_file', (a) => fs.writeFileSync(a, 'x'), ['d']],
  ['append_file', (a) => fs.appendFileSync(a, 'x'), ['d']],
  ['append_file', (a) => fs.appendFileSync(a, 'x'), ['m/z']],
  ['write_file_mode', (a) => fs.writeFileSync(a, 'x', { mode: 0o600 }), ['m/z']],
  ['realpath', (a) => fs.realpathSync(a), ['m']],
  ['access_0', (a) => fs.accessSync(a, 0), ['m']],
  ['access_1', (a) => fs.accessSync(a, 1), ['x']],
  ['access_0', (a) => fs.accessSync(a, 0), ['f/z']],
  ['unlink', (a) => fs.unlinkSync(a), ['m']],
  ['unlink', (a) => fs.unlinkSync(a), ['d']],
  ['chmod', (a) => fs.chmodSync(a, 0o644), ['m']],
  ['chown', (a) => fs.chownSync(a, 0, 0), ['m']],
  ['rename', (a, b) => fs.renameSync(a, b), ['m', 'n']],
  ['rename', (a, b) => fs.renameSync(a, b), ['d', 'f']],
  ['rename', (a, b) => fs.renameSync(a, b), ['f', 'd']],
  ['rename', (a, b) => fs.renameSync(a, b), ['e', 'd']],
  ['copyfile', (a, b) => fs.copyFileSync(a, b), ['m', 'n']],
  ['copyfile', (a, b) => fs.copyFileSync(a, b), ['f', 'd']],
  ['copyfile', (a, b) => fs.copyFileSync(a, b), ['f', 'm/z']],
  ['copyfile', (a, b) => fs.copyFileSync(a, b), ['d', 'n']],
  ['mkdir', (a) => fs.mkdirSync(a), ['d']],
  ['mkdir', (a) => fs.mkdirSync(a), ['m/z']],
  ['mkdir', (a) => fs.mkdirSync(a), ['f/z']],
  ['mkdtemp', (a) => fs.mkdtempSync(a), ['m/p']],
  ['rmdir', (a) => fs.rmdirSync(a), ['m']],
  ['rmdir', (a) => fs.rmdirSync(a), ['d']],
  ['rmdir', (a) => fs.rmdirSync(a), ['f']],
  ['stat', (a) => fs.statSync(a), ['m']],
  ['stat', (a) => fs.statSync(a), ['f/z']],
  ['lstat', (a) => fs.lstatSync(a), ['m']],
  ['readdir', (a) => fs.readdirSync(a), ['m']],
  ['readdir', (a) => fs.readdirSync(a), ['f']],
  ['rm', (a) => fs.rmSync(a), ['m']],
  ['rm', (a) => fs.rmSync(a), ['f/z']],
  // paths holding NUL bytes never reach the system
  ['read_file', (a) => fs.readFileSync(a), ['a\0b']],
  ['write_file', (a) => fs.writeFileSync(a, 'x'), ['\0']],
  ['stat', (a) => fs.statSync(a), ["it's\0\n\t\x01\x7f"]],
  ['rename', (a, b) => fs.renameSync(a, b), ['a\0', 'b']],
  ['rename', (a, b) => fs.renameSync(a, b), ['a', 'b\0"\'']],
  ['copyfile', (a, b) => fs.copyFileSync(a, b), ['a\0', 'b']],
  ['copyfile', (a, b) => fs.copyFileSync(a, b), ['a', 'b\0']],
  ['mkdtemp', (a) => fs.mkdtempSync(a), ['p\0']],
  ['mkdir', (a) => fs.mkdirSync(a), ['a\0\\']],
  ['rm', (a) => fs.rmSync(a), ['a\0`\'"']],
];

const hex = (s) => (s.length ? Buffer.from(s, 'utf8').toString('hex') : '-');
const lines = [`# op args class code message; ${stamp}`];
for (const [op, call, args] of cases) {
  const full = args.map(P);
  try {
    call(...full);
    throw new Error(`${op} ${args} did not fail`);
  } catch (e) {
    if (!e.code) throw e;
    const msg = e.message.split(root).join('@');
    lines.push([op, args.map((a) => hex(P(a).split(root).join('@'))).join(','), e.name, e.code, msg].join('\t'));
  }
}
fs.rmSync(root, { recursive: true });
fs.writeFileSync(join(outDir, 'fs_errors.txt'), lines.join('\n') + '\n');

// ---- writeSync argument checks -------------------------------------------
// Deterministic generator (xorshift32) so the committed table is stable.
const rnd = xorshift(0x2545f491);
const specials = [NaN, Infinity, -Infinity, -1, -0.5, 0.5, 2 ** 53, 2 ** 53 - 1, 2 ** 33 + 1, -(2 ** 40), 1.5];
const pickNum = (size) => {
  const r = rnd();
  if (r < 0.25) return specials[Math.floor(rnd() * specials.length)];
  if (r < 0.8) return Math.floor(rnd() * (size + 3));
  return Math.floor(rnd() * (size + 3)) + 0.25;
};
const fd = fs.openSync('/dev/null', 'w');
const wlines = [`# size fd offset length position -> bytes written or !code:message (numbers as IEEE hex); ${stamp}`];
for (let i = 0; i < 400; i++) {
  const size = Math.floor(rnd() * 64);
  const buf = Buffer.alloc(size, 0x61);
  const useBadFd = rnd() < 0.1;
  const f = useBadFd ? specials[Math.floor(rnd() * specials.length)] : fd;
  // With a bad descriptor the other arguments are valid: the descriptor is
  // checked last by the runtime and first by this Node.
  const off = useBadFd ? 0 : rnd() < 0.6 ? Math.floor(rnd() * (size + 1)) : pickNum(size);
  const room = Number.isInteger(off) && off >= 0 && off <= size ? size - off : size;
  const len = useBadFd || rnd() < 0.6 ? Math.floor(rnd() * (room + 1)) : pickNum(room);
  const pos = rnd() < 0.5 ? -1 : pickNum(size);
  let out;
  try {
    out = String(fs.writeSync(f, buf, off, len, pos));
  } catch (e) {
    out = `!${e.code}:${Buffer.from(e.message).toString('hex')}`;
  }
  // A good descriptor is written as "-" so the test can use its own.
  wlines.push([size, useBadFd ? numHex(f) : '-', numHex(off), numHex(len), numHex(pos), out].join(' '));
}
fs.closeSync(fd);
fs.writeFileSync(join(outDir, 'fs_write_args.txt'), wlines.join('\n') + '\n');
