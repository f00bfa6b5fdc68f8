// What the page knows and says, without the DOM: the parameter values, the
// presets, the CC map and the diagnostics feeds, kept up to date from the
// controller's messages, and the messages the page sends for each edit.
// `host` is window.halvoHost; `onChange(part)` is told which part changed
// ("all", "param:<key>", "presets", "ccMap", "health", "host", "transport",
// "lifecycle", "status").

import { PARAMS, paramByKey, clampPlain } from "./params.mjs";

export const FEEDS = ["lifecycle", "transport", "host"];
export const FEED_HZ = 10;
export const LIFECYCLE_KEEP = 40;
export const CC_MAP_CAPACITY = 64;

export function createEditorModel(host, onChange = () => {}) {
  const state = {
    connected: false,
    plugin: null,
    values: new Map(PARAMS.map((p) => [p.key, { value: null, normalized: null }])),
    presets: [],
    currentPresetId: "",
    ccBindings: [],
    health: null,
    hostFacts: null,
    transport: null,
    lifecycle: [],
    lifecycleDropped: 0,
    editing: new Set(),
  };

  function send(message) {
    if (host && typeof host.postMessage === "function") host.postMessage(message);
  }

  function setValue(key, value, normalized) {
    const entry = state.values.get(key);
    if (!entry || typeof value !== "number") return false;
    entry.value = value;
    if (typeof normalized === "number") entry.normalized = normalized;
    return true;
  }

  function adoptBindings(map) {
    const list = Array.isArray(map) ? map : map && Array.isArray(map.bindings) ? map.bindings : [];
    state.ccBindings = list
      .filter((b) => b && typeof b.cc === "number" && paramByKey(b.path))
      .map((b) => ({ ...b }));
  }

  function onHello(hello) {
    state.connected = true;
    state.plugin = hello.plugin || null;
    for (const p of hello.params || []) setValue(p.path, p.value, p.normalized);
    state.presets = (hello.factoryPresets || []).map((p) => ({ id: p.id, name: p.name, values: p.values || {} }));
    state.currentPresetId = (hello.presetState && hello.presetState.currentId) || "";
    adoptBindings(hello.ccMap);
    state.health = hello.runtimeHealth || null;
    state.hostFacts = hello.host ? { ...hello.host } : null;
    onChange("all");
    // The diagnostics panels follow the controller's feeds from here on.
    send({ type: "halvo.diag.subscribe", feeds: FEEDS, hz: FEED_HZ });
  }

  function onLifecycle(message) {
    for (const event of message.events || []) {
      state.lifecycle.push(event);
      if (event.kind === "presetLoaded" && event.detail && typeof event.detail.id === "string") {
        state.currentPresetId = event.detail.id;
        onChange("presets");
      }
    }
    if (typeof message.dropped === "number") state.lifecycleDropped = message.dropped;
    if (state.lifecycle.length > LIFECYCLE_KEEP) state.lifecycle.splice(0, state.lifecycle.length - LIFECYCLE_KEEP);
    onChange("lifecycle");
  }

  function handle(message) {
    if (!message || typeof message !== "object") return;
    switch (message.type) {
      case "halvo.hello":
        onHello(message);
        break;
      case "halvo.paramChanged":
        // A control the user is dragging keeps the user's value.
        if (state.editing.has(message.path)) break;
        if (setValue(message.path, message.value, message.normalized)) onChange("param:" + message.path);
        break;
      case "halvo.ccMapChanged":
        adoptBindings(message.map);
        onChange("ccMap");
        break;
      case "halvo.runtimeDiagnostics":
        state.health = message.report || null;
        onChange("health");
        break;
      case "halvo.hostChanged":
        state.hostFacts = { ...(state.hostFacts || {}), ...(message.host || {}) };
        onChange("host");
        break;
      case "halvo.transport":
        state.transport = message.frame || null;
        onChange("transport");
        break;
      case "halvo.lifecycle":
        onLifecycle(message);
        break;
      default:
        break;
    }
  }

  // ---- edits

  function beginEdit(key) {
    if (!paramByKey(key) || state.editing.has(key)) return;
    state.editing.add(key);
    send({ type: "halvo.beginEdit", path: key });
  }

  function setParam(key, plain) {
    const param = paramByKey(key);
    if (!param) return;
    const value = clampPlain(param, plain);
    const entry = state.values.get(key);
    if (entry.value === value) return;
    entry.value = value;
    entry.normalized = param.max > param.min ? (value - param.min) / (param.max - param.min) : 0;
    send({ type: "halvo.setParam", path: key, value });
    onChange("param:" + key);
  }

  function endEdit(key) {
    if (!state.editing.delete(key)) return;
    send({ type: "halvo.endEdit", path: key });
  }

  // One whole gesture, for clicks that set a value at once.
  function editOnce(key, plain) {
    beginEdit(key);
    setParam(key, plain);
    endEdit(key);
  }

  function loadPreset(id) {
    if (!state.presets.some((p) => p.id === id)) return;
    send({ type: "halvo.loadFactoryPreset", id });
  }

  function sendCcMap() {
    send({ type: "halvo.setCcMap", map: { version: 1, bindings: state.ccBindings.map((b) => ({ ...b })) } });
  }

  // A binding needs a controller number 0..127 and a parameter key; the
  // channel is 0 (any) or 1..16. Returns false for anything else.
  function addBinding(cc, path, channel = 0) {
    const number = Math.round(Number(cc));
    const ch = Math.round(Number(channel));
    if (!paramByKey(path) || !(number >= 0 && number <= 127) || !(ch >= 0 && ch <= 16)) return false;
    if (state.ccBindings.length >= CC_MAP_CAPACITY) return false;
    const binding = { cc: number, path };
    if (ch !== 0) binding.channel = ch;
    state.ccBindings.push(binding);
    sendCcMap();
    onChange("ccMap");
    return true;
  }

  function removeBinding(index) {
    if (!(index >= 0 && index < state.ccBindings.length)) return false;
    state.ccBindings.splice(index, 1);
    sendCcMap();
    onChange("ccMap");
    return true;
  }

  function setBindingEnabled(index, enabled) {
    const binding = state.ccBindings[index];
    if (!binding) return false;
    binding.enabled = Boolean(enabled);
    sendCcMap();
    onChange("ccMap");
    return true;
  }

  function start() {
    if (host && typeof host.onMessage === "function") host.onMessage(handle);
    send({ type: "halvo.ready" });
  }

  return {
    state,
    handle,
    start,
    beginEdit,
    setParam,
    endEdit,
    editOnce,
    loadPreset,
    addBinding,
    removeBinding,
    setBindingEnabled,
    value: (key) => (state.values.get(key) || {}).value,
    currentAlgorithm: () => {
      const v = state.values.get("algo.select").value;
      return typeof v === "number" ? Math.round(v) : -1;
    },
  };
}

// Short lines for the diagnostics panels.
export function describeHealth(report) {
  if (!report || typeof report !== "object") return "no report yet";
  const counters = report.counters || {};
  const n = counters.diagnostics || 0;
  const dropped = counters["diagnostics.dropped"] || 0;
  let text = (report.status || "unknown") + " \u00b7 " + n + " diagnostic" + (n === 1 ? "" : "s");
  if (dropped) text += " (" + dropped + " dropped)";
  if (report.firstError && report.firstError.message) text += " \u00b7 first error: " + report.firstError.message;
  return text;
}

export function describeTransport(frame) {
  if (!frame || !frame.state) return "no transport yet";
  const s = frame.state;
  const sig = s.timeSignature ? s.timeSignature.numerator + "/" + s.timeSignature.denominator : "";
  const tempo = typeof s.tempo === "number" ? Math.round(s.tempo * 100) / 100 + " BPM" : "";
  const ppq = typeof s.ppqPosition === "number" ? "beat " + (Math.round(s.ppqPosition * 100) / 100) : "";
  return [s.playing ? "playing" : "stopped", tempo, sig, ppq].filter(Boolean).join(" \u00b7 ");
}

export function describeHost(facts) {
  if (!facts) return "no host facts yet";
  const parts = [];
  if (facts.hostName) parts.push(facts.hostName + (facts.hostVersion ? " " + facts.hostVersion : ""));
  if (typeof facts.sampleRate === "number") parts.push(facts.sampleRate + " Hz");
  if (typeof facts.maxBlockFrames === "number") parts.push("blocks \u2264 " + facts.maxBlockFrames);
  if (typeof facts.processMode === "string") parts.push(facts.processMode);
  if (typeof facts.latencySamples === "number") parts.push("latency " + facts.latencySamples);
  return parts.join(" \u00b7 ") || "host";
}

export function describeLifecycleEvent(event) {
  const detail = event.detail
    ? Object.entries(event.detail).map(([k, v]) => k + "=" + (typeof v === "string" ? v : JSON.stringify(v))).join(" ")
    : "";
  return "#" + event.seq + " " + event.kind + (detail ? " " + detail : "");
}
