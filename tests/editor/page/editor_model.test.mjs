// The page's logic against a fake window.halvoHost: what it sends for each
// edit, and how it follows the controller's messages.
import { test } from "node:test";
import assert from "node:assert/strict";

import { createEditorModel, describeHealth, describeTransport, describeHost } from "../../../editor/ui/editor_model.mjs";
import { PARAMS, GROUPS, formatValue, paramByKey, clampPlain, ALGORITHM_SHAPES } from "../../../editor/ui/params.mjs";
import { algorithmLayout, algorithmSvg } from "../../../editor/ui/algorithms.mjs";

// The page object as the platform injects it: messages posted as strings,
// handlers called in order with parsed objects.
function fakeHost() {
  const handlers = [];
  const posted = [];
  return {
    posted,
    postMessage(message) { posted.push(JSON.parse(JSON.stringify(message))); },
    onMessage(handler) { handlers.push(handler); },
    deliver(text) { for (const h of handlers) h(JSON.parse(text)); },
    types() { return posted.map((m) => m.type); },
  };
}

function hello(overrides = {}) {
  return JSON.stringify({
    type: "halvo.hello",
    plugin: { id: "x", name: "Orvane", vendor: "Halvo Music", version: "0.1.0" },
    params: PARAMS.map((p) => ({ path: p.key, value: p.key === "algo.select" ? 1 : p.min, normalized: 0 })),
    factoryPresets: [{ id: "factory-1", name: "E-Piano Glass", values: {} }, { id: "factory-2", name: "E-Piano Bark", values: {} }],
    presetState: { factoryCount: 10, currentId: "factory-1", currentName: "E-Piano Glass", dirty: false, userPresetsSupported: false },
    ...overrides,
  });
}

test("the page says ready once, then subscribes to its feeds after the hello", () => {
  const host = fakeHost();
  const changes = [];
  const model = createEditorModel(host, (part) => changes.push(part));
  model.start();
  assert.deepEqual(host.types(), ["halvo.ready"]);
  host.deliver(hello());
  assert.deepEqual(host.posted[1], { type: "halvo.diag.subscribe", feeds: ["lifecycle", "transport", "host"], hz: 10 });
  assert.equal(model.currentAlgorithm(), 1);
  assert.equal(model.state.currentPresetId, "factory-1");
  assert.equal(model.state.presets.length, 2);
  assert.ok(changes.includes("all"));
});

test("a slider gesture is begin, values, end; repeats and unknown keys send nothing", () => {
  const host = fakeHost();
  const model = createEditorModel(host);
  model.beginEdit("op1.level");
  model.beginEdit("op1.level");
  model.setParam("op1.level", 0.5);
  model.setParam("op1.level", 0.5);
  model.setParam("op1.level", 7);  // limited to the range
  model.endEdit("op1.level");
  model.endEdit("op1.level");
  model.setParam("nope", 1);
  model.beginEdit("nope");
  assert.deepEqual(host.posted, [
    { type: "halvo.beginEdit", path: "op1.level" },
    { type: "halvo.setParam", path: "op1.level", value: 0.5 },
    { type: "halvo.setParam", path: "op1.level", value: 1 },
    { type: "halvo.endEdit", path: "op1.level" },
  ]);
});

test("an algorithm click is one gesture with a whole index", () => {
  const host = fakeHost();
  const model = createEditorModel(host);
  model.editOnce("algo.select", 3.4);
  assert.deepEqual(host.posted, [
    { type: "halvo.beginEdit", path: "algo.select" },
    { type: "halvo.setParam", path: "algo.select", value: 3 },
    { type: "halvo.endEdit", path: "algo.select" },
  ]);
  assert.equal(model.currentAlgorithm(), 3);
});

test("paramChanged updates the value, except for a control being dragged", () => {
  const host = fakeHost();
  const changes = [];
  const model = createEditorModel(host, (p) => changes.push(p));
  model.start();
  host.deliver(hello());
  host.deliver('{"type":"halvo.paramChanged","path":"algo.select","value":4,"normalized":0.8}');
  assert.equal(model.currentAlgorithm(), 4);
  assert.equal(changes.at(-1), "param:algo.select");
  model.beginEdit("op2.level");
  model.setParam("op2.level", 0.3);
  host.deliver('{"type":"halvo.paramChanged","path":"op2.level","value":0.9,"normalized":0.9}');
  assert.equal(model.value("op2.level"), 0.3);
  model.endEdit("op2.level");
  host.deliver('{"type":"halvo.paramChanged","path":"op2.level","value":0.9,"normalized":0.9}');
  assert.equal(model.value("op2.level"), 0.9);
  // Messages the page does not know, or broken ones, change nothing.
  const before = changes.length;
  host.deliver('{"type":"halvo.paramChanged","path":"op9.level","value":1}');
  host.deliver('{"type":"halvo.paramChanged","path":"op1.level","value":"x"}');
  host.deliver('{"type":"halvo.somethingNew"}');
  model.handle(null);
  model.handle(42);
  assert.equal(changes.length, before);
});

test("presets: only known ids are loaded; a preset lifecycle event moves the selection", () => {
  const host = fakeHost();
  const model = createEditorModel(host);
  model.start();
  host.deliver(hello());
  model.loadPreset("factory-2");
  model.loadPreset("factory-99");
  assert.deepEqual(host.posted.filter((m) => m.type === "halvo.loadFactoryPreset"), [{ type: "halvo.loadFactoryPreset", id: "factory-2" }]);
  host.deliver('{"type":"halvo.lifecycle","events":[{"seq":9,"timeMs":1,"kind":"presetLoaded","detail":{"id":"factory-2","name":"E-Piano Bark","index":1,"origin":"factory"}}]}');
  assert.equal(model.state.currentPresetId, "factory-2");
});

test("CC map edits send the whole map; bad bindings are refused", () => {
  const host = fakeHost();
  const model = createEditorModel(host);
  model.start();
  host.deliver(hello({ ccMap: { version: 1, bindings: [{ cc: 7, path: "master.level" }, { cc: 1, path: "bogus" }] } }));
  assert.deepEqual(model.state.ccBindings, [{ cc: 7, path: "master.level" }]);
  assert.equal(model.addBinding(74, "fm.brightness", 3), true);
  assert.deepEqual(host.posted.at(-1), {
    type: "halvo.setCcMap",
    map: { version: 1, bindings: [{ cc: 7, path: "master.level" }, { cc: 74, path: "fm.brightness", channel: 3 }] },
  });
  const sent = host.posted.length;
  for (const [cc, path, ch] of [[128, "op1.level", 0], [-1, "op1.level", 0], [1, "op1.levels", 0], [1, "op1.level", 17], [NaN, "op1.level", 0]]) {
    assert.equal(model.addBinding(cc, path, ch), false, `${cc} ${path} ${ch}`);
  }
  assert.equal(model.removeBinding(5), false);
  assert.equal(host.posted.length, sent);
  assert.equal(model.setBindingEnabled(0, false), true);
  assert.equal(host.posted.at(-1).map.bindings[0].enabled, false);
  assert.equal(model.removeBinding(0), true);
  assert.deepEqual(host.posted.at(-1).map.bindings, [{ cc: 74, path: "fm.brightness", channel: 3 }]);
  // The controller's answer replaces the page's list.
  host.deliver('{"type":"halvo.ccMapChanged","map":{"version":1,"bindings":[{"cc":11,"path":"op1.level"}]}}');
  assert.deepEqual(model.state.ccBindings, [{ cc: 11, path: "op1.level" }]);
  for (let i = 0; i < 70; i++) model.addBinding(i, "op1.level");
  assert.equal(model.state.ccBindings.length, 64);
});

test("diagnostics feeds: health, host, transport and a bounded lifecycle list", () => {
  const host = fakeHost();
  const model = createEditorModel(host);
  model.start();
  host.deliver(hello({ host: { hostName: "Test", sampleRate: 48000, maxBlockFrames: 512, processMode: "realtime" } }));
  assert.equal(describeHost(model.state.hostFacts), "Test \u00b7 48000 Hz \u00b7 blocks \u2264 512 \u00b7 realtime");
  host.deliver('{"type":"halvo.hostChanged","host":{"sampleRate":96000}}');
  assert.equal(model.state.hostFacts.sampleRate, 96000);
  assert.equal(model.state.hostFacts.hostName, "Test");
  host.deliver('{"type":"halvo.runtimeDiagnostics","report":{"status":"degraded","counters":{"diagnostics":2,"diagnostics.dropped":1}}}');
  assert.equal(describeHealth(model.state.health), "degraded \u00b7 2 diagnostics (1 dropped)");
  host.deliver('{"type":"halvo.transport","frame":{"atFrame":0,"source":"host","state":{"playing":true,"tempo":128,"timeSignature":{"numerator":3,"denominator":4},"ppqPosition":2.5}}}');
  assert.equal(describeTransport(model.state.transport), "playing \u00b7 128 BPM \u00b7 3/4 \u00b7 beat 2.5");
  const events = Array.from({ length: 50 }, (_, i) => ({ seq: i + 1, timeMs: i, kind: "created" }));
  host.deliver(JSON.stringify({ type: "halvo.lifecycle", events, dropped: 3 }));
  assert.equal(model.state.lifecycle.length, 40);
  assert.equal(model.state.lifecycle[0].seq, 11);
  assert.equal(model.state.lifecycleDropped, 3);
  assert.equal(describeHealth(null), "no report yet");
  assert.equal(describeTransport(null), "no transport yet");
});

test("no host: the model sends nothing and does not throw", () => {
  const model = createEditorModel(undefined);
  model.start();
  model.editOnce("algo.select", 2);
  assert.equal(model.currentAlgorithm(), 2);
});

test("the parameter table matches the plug-in's 25 parameters, grouped by operator", () => {
  const keys = ["algo.select", "op1.ratio", "op1.level", "op1.attack", "op1.decay", "op1.sustain", "op1.release",
    "op2.ratio", "op2.level", "op2.attack", "op2.decay", "op2.sustain", "op2.release", "op3.ratio", "op3.level",
    "op3.attack", "op3.decay", "op4.ratio", "op4.level", "op4.attack", "op4.decay", "fm.feedback", "fm.velSens",
    "fm.brightness", "master.level"];
  assert.deepEqual(PARAMS.map((p) => p.key), keys);
  for (const p of PARAMS) {
    if (p.key.startsWith("op")) assert.equal(p.group, "Operator " + p.key[2]);
    assert.ok(p.key === "algo.select" || GROUPS.includes(p.group), p.key);
  }
  assert.equal(formatValue(paramByKey("op3.ratio"), 14), "8.00");
  assert.equal(formatValue(paramByKey("op4.ratio"), 19), "1.1 kHz");
  assert.equal(formatValue(paramByKey("op1.decay"), 1.6), "1.6 s");
  assert.equal(formatValue(paramByKey("op1.level"), NaN), "\u2013");
  assert.equal(clampPlain(paramByKey("op1.ratio"), 25), 19);
  assert.equal(clampPlain(paramByKey("op1.decay"), 0), 0.005);
});

test("algorithm pictures: modulators above their targets, carriers on the output line", () => {
  assert.equal(ALGORITHM_SHAPES.length, 6);
  for (let i = 0; i < 6; i++) {
    const { shape, boxes } = algorithmLayout(i);
    for (const [from, to] of shape.links) assert.ok(boxes.get(from).y < boxes.get(to).y, `algorithm ${i}: ${from} above ${to}`);
    const svg = algorithmSvg(i);
    assert.equal((svg.match(/class="op"/g) || []).length, 4);
    assert.equal((svg.match(/class="carrier"/g) || []).length, shape.carriers.length);
    assert.equal((svg.match(/class="link"/g) || []).length, shape.links.length);
  }
  // "Stack" is one chain 4 -> 3 -> 2 -> 1: four rows.
  const stack = algorithmLayout(0).boxes;
  assert.ok(stack.get(4).y < stack.get(3).y && stack.get(3).y < stack.get(2).y && stack.get(2).y < stack.get(1).y);
});
