#!/usr/bin/env node
// Reference model of the FM instrument program, written independently of the
// C++ program so that both can be compared sample for sample.
//
// Everything is computed in doubles; values are narrowed exactly where the
// program stores them into 32-bit float or integer arrays. Typed arrays give
// those store conversions for free (Float32Array rounds to single precision,
// Uint32Array/Int32Array/Uint8Array truncate and wrap), so the state below is
// kept in typed arrays of the same element kinds as the program's voice record.
//
// Module use:
//   import { createInstance } from './fm_reference.mjs';
//   const inst = createInstance(48000);          // null when create would fail
//   inst.pushEvent(kind, frame, a, value);       // -> status 0..4
//   inst.process(frames);                        // -> status 0..2
//   inst.output                                  // Float32Array(256), planar
//
// CLI: see README.md next to this file.

import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

// ---------------------------------------------------------------------------
// Constants

export const MAX_INSTANCES = 32;
export const MAX_FRAMES = 128;
export const MAX_EVENTS = 64;
export const PARAMETER_COUNT = 25;
export const EVENT_PARAMETER = 1;
export const EVENT_NOTE_ON = 2;
export const EVENT_NOTE_OFF = 3;
export const EVENT_CONTROL_CHANGE = 4;

const MAX_VOICES = 8;
const OPERATORS = 4;
const VALUE_SCALE = 100000;
const TWO_PI = 6.283185307179586;
const EPSILON = 0.0001;
const MIN_SEGMENT = 0.001;
const SHORT_RELEASE = 0.06;
const VOICE_TRIM = 0.36;
const FEEDBACK_HARMONICS = 24;
const FEEDBACK_SAMPLES = 256;
const RETRIGGER_RELEASE = 0.012;
const U32_MAX = 4294967295;

const PARAM_ALGORITHM = 0;
const PARAM_FEEDBACK = 21;
const PARAM_VELOCITY_SENSITIVITY = 22;
const PARAM_BRIGHTNESS = 23;
const PARAM_MASTER_LEVEL = 24;

export const PARAMETER_KEYS = [
  'algo.select',
  'op1.ratio', 'op1.level', 'op1.attack', 'op1.decay', 'op1.sustain', 'op1.release',
  'op2.ratio', 'op2.level', 'op2.attack', 'op2.decay', 'op2.sustain', 'op2.release',
  'op3.ratio', 'op3.level', 'op3.attack', 'op3.decay',
  'op4.ratio', 'op4.level', 'op4.attack', 'op4.decay',
  'fm.feedback', 'fm.velSens', 'fm.brightness', 'master.level',
];

export const FACTORY_VALUES = [
  1,
  2, 0.85, 0.001, 1.6, 0.55, 0.5,
  2, 0.42, 0.001, 0.35, 0.06, 0.3,
  14, 0.16, 0.001, 0.28,
  8, 0.3, 0.001, 0.18,
  0.06, 0.75, 1, 0.8,
];

// Modulators of each operator (1..4) per algorithm, in summation order, and
// the carriers and voice-sum divisor of each algorithm.
const ALGORITHMS = [
  { name: 'Stack', mods: [[], [2], [3], [4], []], carriers: [false, true, false, false, false], n: 1 },
  { name: 'Twin', mods: [[], [2], [], [4], []], carriers: [false, true, false, true, false], n: 2 },
  { name: 'Fan', mods: [[], [2, 3, 4], [], [], []], carriers: [false, true, false, false, false], n: 1 },
  { name: 'Split', mods: [[], [3], [3], [4], []], carriers: [false, true, true, false, false], n: 2 },
  { name: 'Pair', mods: [[], [], [3, 4], [], []], carriers: [false, true, true, false, false], n: 2 },
  { name: 'Additive', mods: [[], [], [], [], []], carriers: [false, true, true, true, true], n: 4 },
];

// ---------------------------------------------------------------------------
// Runtime math with the script language's semantics

// Nearest integer, halves toward +infinity; NaN, infinities and zeros pass
// through, and a negative input that rounds to zero gives -0.
export function jsRound(x) {
  if (Number.isNaN(x) || x === Infinity || x === -Infinity || x === 0) return x;
  const c = Math.floor(x);
  const r = x - c >= 0.5 ? c + 1 : c;
  if (r === 0 && x < 0) return -0;
  return r;
}

function clamp01(x) {
  return Math.min(1, Math.max(0, x));
}

function clamp(x, lo, hi) {
  return Math.min(hi, Math.max(lo, x));
}

// ---------------------------------------------------------------------------
// Voice engine

function ratioFrequency(r, F) {
  if (r < 0) return F * 0.5;
  if (r > 19) return 1100;
  switch (jsRound(r)) {
    case 0: return F * 0.5;
    case 1: return F * 0.7071067811865476;
    case 2: return F;
    case 3: return F * 1.4142135623730951;
    case 4: return F * 1.5;
    case 5: return F * 2;
    case 6: return F * 2.5;
    case 7: return F * 2.8284271247461903;
    case 8: return F * 3;
    case 9: return F * 3.53;
    case 10: return F * 4;
    case 11: return F * 5;
    case 12: return F * 6;
    case 13: return F * 7;
    case 14: return F * 8;
    case 15: return 55;
    case 16: return 110;
    case 17: return 220;
    case 18: return 440;
    default: return 1100;
  }
}

export class OrvaneVoice {
  constructor(sampleRate) {
    const perVoice = MAX_VOICES;
    const perOp = MAX_VOICES * OPERATORS;
    this.activeVoices = new Uint8Array(perVoice);
    this.attackStep = new Float32Array(perOp);
    this.decayFactor = new Float32Array(perOp);
    this.envLevel = new Float32Array(perOp);
    this.envPosition = new Uint32Array(perOp);
    this.envStage = new Uint8Array(perOp);
    this.feedbackGain = new Float32Array(1);
    this.feedbackHarmonics = new Float32Array(FEEDBACK_HARMONICS);
    this.frequency = new Float32Array(perOp);
    this.noteCounter = new Uint32Array(1);
    this.opOutput = new Float32Array(perOp);
    this.parameters = new Float32Array(PARAMETER_COUNT);
    this.phase = new Float32Array(perOp);
    this.releaseFactor = new Float32Array(perOp);
    this.releaseFrames = new Uint32Array(perOp);
    this.releasing = new Uint8Array(perVoice);
    this.sampleRate = new Float32Array(1);
    this.sustainLevel = new Float32Array(perOp);
    this.voiceAge = new Uint32Array(perVoice);
    this.voiceAlgorithm = new Uint8Array(perVoice);
    this.voiceNote = new Int32Array(perVoice);
    this.voiceReleaseFrames = new Uint32Array(perVoice);
    this.voiceVelocity = new Float32Array(perVoice);

    this.sampleRate[0] = sampleRate;
    this.setFactoryDefaults();
    for (let v = 0; v < MAX_VOICES; v++) this.resetSlot(v);
    this.noteCounter[0] = 1;
    this.rebuildFeedbackTable();
  }

  setFactoryDefaults() {
    this.parameters.fill(0);
    for (let i = 0; i < PARAMETER_COUNT; i++) this.parameters[i] = FACTORY_VALUES[i];
  }

  // field: 0 ratio, 1 level, 2 attack, 3 decay, 4 sustain, 5 release.
  operatorParam(op, field) {
    const p = this.parameters;
    if (op === 1) return p[1 + field];
    if (op === 2) return p[7 + field];
    if (op === 3) return field <= 2 ? p[13 + field] : p[16];
    return field <= 2 ? p[17 + field] : p[20];
  }

  rebuildFeedbackTable() {
    const harm = this.feedbackHarmonics;
    const b = clamp01(this.parameters[PARAM_FEEDBACK]);
    if (b === 0) {
      harm.fill(0);
      harm[0] = 1;
      this.feedbackGain[0] = 1;
      return;
    }
    for (let n = 1; n <= FEEDBACK_HARMONICS; n++) {
      const x = b * n;
      const h = x / 2;
      let J = 1;
      for (let m = 1; m <= FEEDBACK_HARMONICS; m++) {
        if (m <= n) J = (h * J) / m;
      }
      let t = J;
      for (let k = 1; k <= 80; k++) {
        t = (-(h * h) * t) / ((n + k) * k);
        J = J + t;
      }
      harm[n - 1] = (2 * J) / x;
    }
    let peak = 0;
    for (let s = 0; s < FEEDBACK_SAMPLES; s++) {
      const theta = (s * TWO_PI) / FEEDBACK_SAMPLES;
      let v = 0;
      for (let n = 1; n <= FEEDBACK_HARMONICS; n++) v += harm[n - 1] * Math.sin(n * theta);
      const a = Math.abs(v);
      if (a > peak) peak = a;
    }
    this.feedbackGain[0] = peak > EPSILON ? 1 / peak : 1;
  }

  resetSlot(v) {
    this.activeVoices[v] = 0;
    this.releasing[v] = 0;
    this.voiceReleaseFrames[v] = 0;
    for (let op = 0; op < OPERATORS; op++) {
      const i = 4 * v + op;
      this.phase[i] = 0;
      this.envLevel[i] = 0;
      this.envStage[i] = 0;
      this.envPosition[i] = 0;
      this.opOutput[i] = 0;
    }
  }

  releaseSlot(v, seconds) {
    if (this.activeVoices[v] !== 1 || this.releasing[v] !== 0) return;
    const sr = this.sampleRate[0];
    this.releasing[v] = 1;
    let longest = 1;
    for (let op = 0; op < OPERATORS; op++) {
      const i = 4 * v + op;
      const frames = seconds > 0
        ? Math.max(1, jsRound(seconds * sr))
        : Math.max(1, jsRound((this.releaseFrames[i] / sr) * sr));
      this.releaseFrames[i] = frames;
      this.releaseFactor[i] = Math.pow(EPSILON / Math.max(EPSILON, this.envLevel[i]), 1 / frames);
      this.envStage[i] = 4;
      this.envPosition[i] = 0;
      if (frames > longest) longest = frames;
    }
    this.voiceReleaseFrames[v] = longest;
  }

  startVoice(v, note, velocity) {
    const p = this.parameters;
    const sr = this.sampleRate[0];
    this.activeVoices[v] = 1;
    this.releasing[v] = 0;
    this.voiceNote[v] = note;
    this.voiceAge[v] = this.noteCounter[0];
    this.noteCounter[0] = this.noteCounter[0] + 1;
    this.voiceVelocity[v] = velocity;
    this.voiceAlgorithm[v] = clamp(jsRound(p[PARAM_ALGORITHM]), 0, 5);
    this.voiceReleaseFrames[v] = 0;
    const F = 440 * Math.pow(2, (note - 69) / 12);
    for (let op = 1; op <= OPERATORS; op++) {
      const i = 4 * v + op - 1;
      this.frequency[i] = ratioFrequency(this.operatorParam(op, 0), F);
      this.phase[i] = 0;
      const attack = Math.max(MIN_SEGMENT, this.operatorParam(op, 2));
      const decay = Math.max(MIN_SEGMENT, this.operatorParam(op, 3));
      let sustain;
      let release;
      if (op <= 2) {
        sustain = clamp01(this.operatorParam(op, 4));
        release = Math.max(MIN_SEGMENT, this.operatorParam(op, 5));
      } else {
        sustain = 0;
        release = SHORT_RELEASE;
      }
      const attackFrames = Math.max(1, jsRound(attack * sr));
      const decayFrames = Math.max(1, jsRound(decay * sr));
      this.envLevel[i] = 0;
      this.envStage[i] = 1;
      this.envPosition[i] = 0;
      this.attackStep[i] = 1 / attackFrames;
      this.decayFactor[i] = Math.pow(Math.max(EPSILON, sustain), 1 / decayFrames);
      this.sustainLevel[i] = sustain;
      this.releaseFrames[i] = Math.max(1, jsRound(release * sr));
      this.releaseFactor[i] = 1;
      this.opOutput[i] = 0;
    }
  }

  stepEnvelope(i) {
    switch (this.envStage[i]) {
      case 1: {
        this.envLevel[i] = Math.min(1, this.envLevel[i] + this.attackStep[i]);
        this.envPosition[i] = this.envPosition[i] + 1;
        if (this.envPosition[i] >= Math.max(1, jsRound(1 / this.attackStep[i]))) {
          this.envLevel[i] = 1;
          this.envStage[i] = 2;
          this.envPosition[i] = 0;
        }
        break;
      }
      case 2: {
        this.envLevel[i] = this.envLevel[i] * this.decayFactor[i];
        this.envPosition[i] = this.envPosition[i] + 1;
        const end = Math.max(1, jsRound(Math.log(Math.max(EPSILON, this.sustainLevel[i]))
          / Math.log(Math.max(EPSILON, this.decayFactor[i]))));
        if (this.envPosition[i] >= end) {
          this.envLevel[i] = this.sustainLevel[i];
          this.envStage[i] = 3;
        }
        break;
      }
      case 4: {
        this.envLevel[i] = this.envLevel[i] * this.releaseFactor[i];
        this.envPosition[i] = this.envPosition[i] + 1;
        if (this.envPosition[i] >= this.releaseFrames[i]) {
          this.envLevel[i] = 0;
          this.envStage[i] = 0;
        }
        break;
      }
      default:
        break;
    }
  }

  renderFrame() {
    const p = this.parameters;
    const sr = this.sampleRate[0];
    let sum = 0;
    for (let v = 0; v < MAX_VOICES; v++) {
      if (this.activeVoices[v] !== 1) continue;
      const vel = clamp01(this.voiceVelocity[v]);
      const s = clamp01(p[PARAM_VELOCITY_SENSITIVITY]);
      const depth = ((1 - s) + s * (0.18 + 0.82 * Math.pow(vel, 1.35))) * Math.max(0, p[PARAM_BRIGHTNESS]);
      const algo = ALGORITHMS[this.voiceAlgorithm[v]];
      let carrierSum = 0;
      for (let op = 4; op >= 1; op--) {
        const i = 4 * v + op - 1;
        this.stepEnvelope(i);
        const env = this.envLevel[i];
        const f = this.frequency[i];
        let m = 0;
        const mods = algo.mods[op];
        if (mods.length > 0) {
          let ms = 0;
          for (const j of mods) {
            const L = clamp01(this.operatorParam(j, 1));
            ms += 12 * (L * L) * this.opOutput[4 * v + j - 1];
          }
          m = depth * f * ms;
        }
        this.phase[i] = this.phase[i] + ((f + m) * TWO_PI) / sr;
        const ph0 = this.phase[i];
        this.phase[i] = ph0 - TWO_PI * Math.floor(ph0 / TWO_PI);
        const ph = this.phase[i];
        let w;
        if (op === 4 && p[PARAM_FEEDBACK] > 0) {
          const harm = this.feedbackHarmonics;
          let acc = 0;
          for (let n = 1; n <= FEEDBACK_HARMONICS; n++) acc += harm[n - 1] * Math.sin(n * ph);
          w = this.feedbackGain[0] * acc;
        } else {
          w = Math.sin(ph);
        }
        const y = w * env;
        this.opOutput[i] = y;
        if (algo.carriers[op]) carrierSum += y * clamp01(this.operatorParam(op, 1));
      }
      const velocity = this.voiceVelocity[v];
      sum += (carrierSum * (velocity * velocity) * VOICE_TRIM) / Math.sqrt(algo.n);
      if (this.releasing[v]) {
        if (this.voiceReleaseFrames[v] !== 0) this.voiceReleaseFrames[v] = this.voiceReleaseFrames[v] - 1;
        if (this.voiceReleaseFrames[v] === 0) this.resetSlot(v);
      }
    }
    return sum * clamp01(p[PARAM_MASTER_LEVEL]);
  }
}

// ---------------------------------------------------------------------------
// Instrument processor

export class ProcessorState {
  constructor() {
    this.prepared = false;
    this.voice = new OrvaneVoice(48000);
  }

  prepare(config) {
    this.prepared = false;
    const sr = config.sampleRate;
    if (!(Number.isFinite(sr) && sr > 0) || config.maximumBlockSize !== 128
      || config.inputChannels !== 0 || config.outputChannels !== 2) return false;
    this.voice = new OrvaneVoice(sr);
    this.prepared = true;
    return true;
  }

  setParameter(key, value) {
    const index = PARAMETER_KEYS.indexOf(key);
    if (index < 0) return false;
    if (!Number.isFinite(value)) return false;
    this.voice.parameters[index] = jsRound(VALUE_SCALE * value) / VALUE_SCALE;
    if (index === PARAM_FEEDBACK) this.voice.rebuildFeedbackTable();
    return true;
  }

  handleEvent(kind, a, value) {
    if (!Number.isFinite(a) || !Number.isFinite(value)) return false;
    const vc = this.voice;
    if (kind === 2) {
      if (a < 0 || a > 127) return false;
      const quantised = jsRound(VALUE_SCALE * value);
      const note = clamp(jsRound(a), 0, 127);
      let free = -1;
      let oldest = -1;
      let oldestAge = U32_MAX;
      for (let v = 0; v < MAX_VOICES; v++) {
        if (vc.activeVoices[v] === 0) {
          if (free < 0) free = v;
          continue;
        }
        if (vc.voiceAge[v] < oldestAge) {
          oldestAge = vc.voiceAge[v];
          oldest = v;
        }
        if (vc.releasing[v] === 0 && vc.voiceNote[v] === note) vc.releaseSlot(v, RETRIGGER_RELEASE);
      }
      let chosen;
      if (free >= 0) {
        chosen = free;
      } else if (oldest >= 0) {
        chosen = oldest;
        vc.resetSlot(chosen);
      } else {
        chosen = 0;
      }
      const velocity = clamp01(quantised / VALUE_SCALE);
      vc.startVoice(chosen, note, velocity);
      return true;
    }
    if (kind === 3) {
      if (a < 0 || a > 127) return false;
      const note = jsRound(a);
      for (let v = 0; v < MAX_VOICES; v++) {
        if (vc.activeVoices[v] === 1 && vc.releasing[v] === 0 && vc.voiceNote[v] === note) {
          vc.releaseSlot(v, 0);
        }
      }
      return true;
    }
    return false;
  }

  process(block) {
    if (!this.prepared || block.inputChannels !== 0 || block.outputChannels !== 2) return false;
    const { channelStride, frameOffset, frameCount, output } = block;
    if (!Number.isInteger(channelStride) || channelStride < 1) return false;
    if (!Number.isInteger(frameOffset) || frameOffset < 0) return false;
    if (!Number.isInteger(frameCount) || frameCount < 0) return false;
    if (frameCount > 128 || frameOffset + frameCount > 128 || frameOffset + frameCount > channelStride) return false;
    if (output.length < 2 * channelStride) return false;
    for (let f = frameOffset; f < frameOffset + frameCount; f++) {
      const y = this.voice.renderFrame();
      output[f] = y;
      output[channelStride + f] = y;
    }
    return true;
  }

  reset() {
    const vc = this.voice;
    vc.setFactoryDefaults();
    for (let v = 0; v < MAX_VOICES; v++) vc.resetSlot(v);
    vc.noteCounter[0] = 1;
    vc.rebuildFeedbackTable();
  }
}

// ---------------------------------------------------------------------------
// One program instance (slot bookkeeping reduced to a single instance)

export class Instance {
  constructor(state, maxBlock) {
    this.state = state;
    this.maxBlock = maxBlock;
    this.output = new Float32Array(2 * MAX_FRAMES);
    this.block = {
      channelStride: 128, frameCount: 0, frameOffset: 0,
      inputChannels: 0, output: this.output, outputChannels: 2,
    };
    this.eventFrames = new Uint32Array(MAX_EVENTS);
    this.eventParameters = new Uint32Array(MAX_EVENTS);
    this.eventKinds = new Uint32Array(MAX_EVENTS);
    this.eventA = new Int32Array(MAX_EVENTS);
    this.eventValues = new Float32Array(MAX_EVENTS);
    this.eventCount = 0;
  }

  applyParameter(index, value) {
    if (!(index >= 0 && index <= 24)) return false;
    return this.state.setParameter(PARAMETER_KEYS[index], value);
  }

  // kind, frame, a: unsigned 32-bit; value: double.
  pushEvent(kind, frame, a, value) {
    if (frame >= this.maxBlock) return 1;
    let ok;
    switch (kind) {
      case EVENT_PARAMETER: ok = a < PARAMETER_COUNT; break;
      case EVENT_NOTE_ON: ok = a <= 127 && (!(value < 0 || value > 1) || (value >= 2 && value <= 3)); break;
      case EVENT_NOTE_OFF: ok = a <= 127 && value === 0; break;
      case EVENT_CONTROL_CHANGE: ok = a <= 127 && !(value < 0 || value > 1); break;
      default: ok = false;
    }
    if (!ok) return 2;
    if (!Number.isFinite(value) || this.eventCount >= MAX_EVENTS) return 3;
    if (this.eventCount > 0 && frame < this.eventFrames[this.eventCount - 1]) return 4;
    const k = this.eventCount;
    this.eventFrames[k] = frame;
    this.eventKinds[k] = kind;
    this.eventParameters[k] = kind === EVENT_PARAMETER ? a : 0;
    this.eventA[k] = kind === EVENT_PARAMETER ? 0 : a;
    this.eventValues[k] = value;
    this.eventCount = k + 1;
    return 0;
  }

  renderSegment(from, to) {
    this.block.frameOffset = from;
    this.block.frameCount = to - from;
    return this.state.process(this.block);
  }

  process(frames) {
    if (frames > this.maxBlock) return 1;
    const n = this.eventCount;
    let cursor = 0;
    for (let i = 0; i < n && i < MAX_EVENTS; i++) {
      const f = this.eventFrames[i];
      if (f >= frames) break;
      if (cursor < f) {
        if (!this.renderSegment(cursor, f)) return 2;
        cursor = f;
      }
      if (i === 0 || this.eventFrames[i - 1] !== f) {
        let end = i;
        while (end < n && this.eventFrames[end] === f) end++;
        for (let j = i; j < end; j++) {
          if (this.eventKinds[j] === EVENT_PARAMETER
            && !this.applyParameter(this.eventParameters[j], this.eventValues[j])) return 2;
        }
        for (let j = i; j < end; j++) {
          if (this.eventKinds[j] !== EVENT_PARAMETER
            && !this.state.handleEvent(this.eventKinds[j], this.eventA[j], this.eventValues[j])) return 2;
        }
      }
    }
    if (cursor < frames) {
      if (!this.renderSegment(cursor, frames)) return 2;
    }
    this.eventCount = 0;
    return 0;
  }

  reset() {
    this.state.reset();
    this.eventCount = 0;
    this.output.fill(0);
    return 0;
  }
}

// Mirrors create's argument tests and preparation; returns null where create
// would return 0.
export function createInstance(sampleRate, maxBlock = 128, inputChannels = 0, outputChannels = 2) {
  if (!(sampleRate > 0 && Number.isFinite(sampleRate))) return null;
  if (maxBlock === 0) return null;
  if (maxBlock > 128 || inputChannels !== 0) return null;
  if (outputChannels !== 2) return null;
  const state = new ProcessorState();
  const config = {
    inputChannels: 0, maximumBlockSize: maxBlock, outputChannels: 2, sampleRate: Math.fround(sampleRate),
  };
  if (!state.prepare(config)) return null;
  const inst = new Instance(state, maxBlock);
  for (let i = 0; i < PARAMETER_COUNT; i++) {
    if (!inst.applyParameter(i, FACTORY_VALUES[i])) return null;
  }
  return inst;
}

// ---------------------------------------------------------------------------
// Scenario scripts
//
// Text form, one command per line ('#' starts a comment):
//   rate <hz>                       sample rate (before the first event; default 48000)
//   event <kind> <frame> <a> <value>  queue an event for the next block
//   process <frames> [<count>]      render <count> blocks (default 1); events go to the first
//   reset                           reset the instance
// JSON form: { "rate": 48000, "blocks": [ { "frames": 128, "count": 1,
//              "events": [[kind, frame, a, value], ...], "reset": false } ] }

export function parseScenario(text) {
  const trimmed = text.trimStart();
  if (trimmed.startsWith('{')) {
    const doc = JSON.parse(trimmed);
    const commands = [];
    for (const b of doc.blocks ?? []) {
      if (b.reset) commands.push({ op: 'reset' });
      for (const e of b.events ?? []) commands.push({ op: 'event', kind: e[0], frame: e[1], a: e[2], value: e[3] });
      commands.push({ op: 'process', frames: b.frames ?? 128, count: b.count ?? 1 });
    }
    return { rate: doc.rate ?? 48000, commands };
  }
  let rate = 48000;
  const commands = [];
  const lines = text.split('\n');
  for (let ln = 0; ln < lines.length; ln++) {
    const line = lines[ln].replace(/#.*/, '').trim();
    if (line === '') continue;
    const w = line.split(/\s+/);
    const num = (k) => {
      const x = Number(w[k]);
      if (w[k] === undefined || Number.isNaN(x) && w[k] !== 'NaN') throw new Error(`line ${ln + 1}: bad number '${w[k]}'`);
      return x;
    };
    switch (w[0]) {
      case 'rate': rate = num(1); break;
      case 'event': commands.push({ op: 'event', kind: num(1), frame: num(2), a: num(3), value: num(4) }); break;
      case 'process': commands.push({ op: 'process', frames: num(1), count: w.length > 2 ? num(2) : 1 }); break;
      case 'reset': commands.push({ op: 'reset' }); break;
      default: throw new Error(`line ${ln + 1}: unknown command '${w[0]}'`);
    }
  }
  return { rate, commands };
}

function hex32(f32, u32, x) {
  f32[0] = x;
  return u32[0].toString(16).padStart(8, '0');
}

// Runs a parsed scenario; calls emit(line) for every rendered frame and
// report(message) for every non-zero status.
export function runScenario(scenario, emit, report = () => {}) {
  const inst = createInstance(scenario.rate);
  if (inst === null) {
    report(`create ${scenario.rate}: 0`);
    return false;
  }
  const f32 = new Float32Array(1);
  const u32 = new Uint32Array(f32.buffer);
  let block = 0;
  for (const c of scenario.commands) {
    if (c.op === 'event') {
      const st = inst.pushEvent(c.kind >>> 0, c.frame >>> 0, c.a >>> 0, c.value);
      if (st !== 0) report(`block ${block}: push_event ${c.kind} ${c.frame} ${c.a} ${c.value}: ${st}`);
    } else if (c.op === 'reset') {
      inst.reset();
    } else {
      for (let r = 0; r < c.count; r++) {
        const st = inst.process(c.frames >>> 0);
        if (st !== 0) report(`block ${block}: process ${c.frames}: ${st}`);
        if (st !== 1) {
          for (let f = 0; f < c.frames; f++) {
            emit(`${hex32(f32, u32, inst.output[f])} ${hex32(f32, u32, inst.output[128 + f])}`);
          }
        }
        block++;
      }
    }
  }
  return true;
}

function main(argv) {
  // A reader that stops early (| head) is not an error.
  process.stdout.on('error', (e) => {
    if (e.code === 'EPIPE') process.exit(0);
    throw e;
  });
  let rate = null;
  let file = '-';
  for (let k = 0; k < argv.length; k++) {
    if (argv[k] === '--rate') rate = Number(argv[++k]);
    else if (argv[k] === '--help' || argv[k] === '-h') {
      process.stdout.write('usage: node fm_reference.mjs [--rate HZ] [SCENARIO|-]\n');
      return 0;
    } else file = argv[k];
  }
  const text = readFileSync(file === '-' ? 0 : file, 'utf8');
  const scenario = parseScenario(text);
  if (rate !== null) scenario.rate = rate;
  const out = [];
  const ok = runScenario(scenario, (l) => out.push(l), (m) => process.stderr.write(`fm_reference: ${m}\n`));
  process.stdout.write(out.length ? out.join('\n') + '\n' : '');
  return ok ? 0 : 1;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  process.exitCode = main(process.argv.slice(2));
}
