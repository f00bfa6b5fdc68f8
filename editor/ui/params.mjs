// The instrument's 25 parameters as the page shows them, in host order.
// Each row: key, group, label, kind ("list" or "range"), min, max, unit,
// option labels (lists only).

export const RATIOS = ["0.50", "0.71", "1.00", "1.41", "1.50", "2.00", "2.50", "2.83", "3.00", "3.53",
  "4.00", "5.00", "6.00", "7.00", "8.00", "55 Hz", "110 Hz", "220 Hz", "440 Hz", "1.1 kHz"];
export const ALGORITHMS = ["Stack", "Twin", "Fan", "Split", "Pair", "Additive"];

function row(key, group, label, kind, min, max, unit, options) {
  return { key, group, label, kind, min, max, unit: unit || "", options: options || null };
}

export const PARAMS = [
  row("algo.select", "Algorithm", "Algorithm", "list", 0, 5, "", ALGORITHMS),
  row("op1.ratio", "Operator 1", "Ratio", "list", 0, 19, "", RATIOS),
  row("op1.level", "Operator 1", "Level", "range", 0, 1),
  row("op1.attack", "Operator 1", "Attack", "range", 0, 3, "s"),
  row("op1.decay", "Operator 1", "Decay", "range", 0.005, 8, "s"),
  row("op1.sustain", "Operator 1", "Sustain", "range", 0, 1),
  row("op1.release", "Operator 1", "Release", "range", 0.01, 6, "s"),
  row("op2.ratio", "Operator 2", "Ratio", "list", 0, 19, "", RATIOS),
  row("op2.level", "Operator 2", "Level", "range", 0, 1),
  row("op2.attack", "Operator 2", "Attack", "range", 0, 3, "s"),
  row("op2.decay", "Operator 2", "Decay", "range", 0.005, 8, "s"),
  row("op2.sustain", "Operator 2", "Sustain", "range", 0, 1),
  row("op2.release", "Operator 2", "Release", "range", 0.01, 6, "s"),
  row("op3.ratio", "Operator 3", "Ratio", "list", 0, 19, "", RATIOS),
  row("op3.level", "Operator 3", "Level", "range", 0, 1),
  row("op3.attack", "Operator 3", "Attack", "range", 0, 3, "s"),
  row("op3.decay", "Operator 3", "Decay", "range", 0.005, 8, "s"),
  row("op4.ratio", "Operator 4", "Ratio", "list", 0, 19, "", RATIOS),
  row("op4.level", "Operator 4", "Level", "range", 0, 1),
  row("op4.attack", "Operator 4", "Attack", "range", 0, 3, "s"),
  row("op4.decay", "Operator 4", "Decay", "range", 0.005, 8, "s"),
  row("fm.feedback", "Global", "Feedback", "range", 0, 1),
  row("fm.velSens", "Global", "Vel \u2192 Index", "range", 0, 1),
  row("fm.brightness", "Global", "Brightness", "range", 0, 2),
  row("master.level", "Global", "Master level", "range", 0, 1),
];

export const GROUPS = ["Operator 1", "Operator 2", "Operator 3", "Operator 4", "Global"];

const BY_KEY = new Map(PARAMS.map((p) => [p.key, p]));
export function paramByKey(key) {
  return BY_KEY.get(key) || null;
}

// Text for a plain value: the option label of a list, else the number
// with up to three decimals and its unit.
export function formatValue(param, plain) {
  if (typeof plain !== "number" || !Number.isFinite(plain)) return "\u2013";
  if (param.kind === "list") {
    const index = Math.min(param.options.length - 1, Math.max(0, Math.round(plain)));
    return param.options[index];
  }
  const text = String(Math.round(plain * 1000) / 1000);
  return param.unit ? text + " " + param.unit : text;
}

// Limits a plain value to the parameter's range (lists to whole indexes).
export function clampPlain(param, plain) {
  let v = Math.min(param.max, Math.max(param.min, Number(plain)));
  if (!Number.isFinite(v)) v = param.min;
  return param.kind === "list" ? Math.round(v) : v;
}

// Which operator modulates which, and which operators are heard.
export const ALGORITHM_SHAPES = [
  { links: [[4, 3], [3, 2], [2, 1]], carriers: [1] },
  { links: [[4, 3], [2, 1]], carriers: [1, 3] },
  { links: [[2, 1], [3, 1], [4, 1]], carriers: [1] },
  { links: [[4, 3], [3, 2], [3, 1]], carriers: [1, 2] },
  { links: [[3, 2], [4, 2]], carriers: [1, 2] },
  { links: [], carriers: [1, 2, 3, 4] },
];
