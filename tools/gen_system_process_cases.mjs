#!/usr/bin/env node
// Writes the reference tables of the runtime's process layer into
// tests/runtime_system/data/, taken from this Node on this system:
//   signals.txt   name number, for the signal names the runtime knows that
//                 this system has
//   process_args.txt  argument errors: "kill <pid hex>" and
//                 "cpu <user hex> <system hex>" cases, each followed by
//                 "-" (accepted) or class code and the hex of the message
//
// Usage: node tools/gen_system_process_cases.mjs [output-dir]
import fs from 'node:fs';
import os from 'node:os';
import { join } from 'node:path';
import { numHex, setup, xorshift } from './gen_system_common.mjs';

const { outDir, stamp } = setup('gen_system_process_cases.mjs');

const names = ['SIGHUP', 'SIGINT', 'SIGQUIT', 'SIGILL', 'SIGTRAP', 'SIGABRT', 'SIGIOT', 'SIGFPE', 'SIGKILL',
  'SIGBUS', 'SIGSEGV', 'SIGSYS', 'SIGPIPE', 'SIGALRM', 'SIGTERM', 'SIGURG', 'SIGSTOP', 'SIGTSTP', 'SIGCONT',
  'SIGCHLD', 'SIGTTIN', 'SIGTTOU', 'SIGIO', 'SIGXCPU', 'SIGXFSZ', 'SIGVTALRM', 'SIGPROF', 'SIGWINCH',
  'SIGINFO', 'SIGUSR1', 'SIGUSR2'];
const sig = os.constants.signals;
const lines = [`# name number (names this system lacks are left out); ${stamp}`];
for (const n of names) if (n in sig) lines.push(`${n} ${sig[n]}`);
fs.writeFileSync(join(outDir, 'signals.txt'), lines.join('\n') + '\n');

// Deterministic generator (xorshift32) so the committed table is stable.
const rnd = xorshift(0x9e3779b9);
const specials = [NaN, Infinity, -Infinity, -0, 0.5, -1.5, 2 ** 31, 2 ** 31 - 1, -(2 ** 31), -(2 ** 31) - 1,
  1e21, 1.5e-7, 2 ** 53, 123456789.125, -1];
const randomNum = () => {
  const r = rnd();
  if (r < 0.3) return specials[Math.floor(rnd() * specials.length)];
  const mag = 10 ** Math.floor(rnd() * 22);
  const v = (rnd() - 0.5) * 2 * mag;
  return rnd() < 0.5 ? Math.trunc(v) : v;
};
const out = [`# kill <pid> | cpu <user> <system>, then - or class code message-hex; ${stamp}`];
const err = (e) => `${e.name} ${e.code ?? '-'} ${Buffer.from(e.message).toString('hex')}`;
for (let i = 0; i < 150; i++) {
  const pid = randomNum();
  let res = '-';
  // Signal 0 to a pid that cannot exist only checks the argument; valid
  // pids are recorded as accepted without sending anything.
  if (Number.isInteger(pid) && pid >= -(2 ** 31) && pid <= 2 ** 31 - 1) res = '-';
  else try { process.kill(pid, 0); } catch (e) { res = err(e); }
  out.push(`kill ${numHex(pid)} ${res}`);
}
// This Node also refuses finite values above 2^53 - 1, which the runtime
// accepts (it refuses negatives, NaN and infinities only): those are not drawn.
const cpuNum = (positive) => {
  for (;;) {
    const v = positive ? Math.abs(randomNum()) : randomNum();
    if (!(Number.isFinite(v) && v > Number.MAX_SAFE_INTEGER)) return v;
  }
};
for (let i = 0; i < 150; i++) {
  const user = cpuNum(rnd() < 0.5);
  const system = cpuNum(false);
  let res = '-';
  try { process.cpuUsage({ user, system }); } catch (e) { res = err(e); }
  out.push(`cpu ${numHex(user)} ${numHex(system)} ${res}`);
}
fs.writeFileSync(join(outDir, 'process_args.txt'), out.join('\n') + '\n');
