// The page's DOM: builds the controls once and redraws the parts the model
// says changed. Everything it sends goes through window.halvoHost.

import { PARAMS, GROUPS, ALGORITHMS, formatValue, paramByKey } from "./params.mjs";
import { algorithmSvg } from "./algorithms.mjs";
import { createEditorModel, describeHealth, describeHost, describeTransport, describeLifecycleEvent } from "./editor_model.mjs";

const $ = (id) => document.getElementById(id);
const controls = new Map();
const algorithmButtons = [];
let model = null;

function element(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  Object.assign(node, props);
  for (const child of children) node.append(child);
  return node;
}

function buildAlgorithms() {
  const strip = $("algorithms");
  ALGORITHMS.forEach((name, index) => {
    const button = element("button", { type: "button", title: name });
    button.innerHTML = algorithmSvg(index);
    button.append(element("span", { textContent: name }));
    button.addEventListener("click", () => model.editOnce("algo.select", index));
    strip.append(button);
    algorithmButtons.push(button);
  });
}

function buildControls() {
  const sections = new Map();
  for (const group of GROUPS) {
    const section = element("section", {}, [element("h2", { textContent: group })]);
    $("groups").append(section);
    sections.set(group, section);
  }
  for (const param of PARAMS) {
    if (param.key === "algo.select") continue;  // the strip above shows it
    const id = "p-" + param.key.replace(".", "-");
    const out = element("output", { htmlFor: id });
    let input;
    if (param.kind === "list") {
      input = element("select", { id });
      param.options.forEach((label, i) => input.append(element("option", { value: String(i), textContent: label })));
      input.addEventListener("change", () => model.editOnce(param.key, Number(input.value)));
    } else {
      input = element("input", { id, type: "range", min: String(param.min), max: String(param.max),
        step: String((param.max - param.min) / 1000) });
      input.addEventListener("pointerdown", () => model.beginEdit(param.key));
      input.addEventListener("input", () => {
        model.beginEdit(param.key);
        model.setParam(param.key, Number(input.value));
      });
      input.addEventListener("change", () => model.endEdit(param.key));
    }
    const row = element("div", { className: "row" }, [element("label", { htmlFor: id, textContent: param.label }), input, out]);
    sections.get(param.group).append(row);
    controls.set(param.key, { param, input, out });
  }
  const choice = $("cc-param");
  for (const param of PARAMS) choice.append(element("option", { value: param.key, textContent: param.group + " \u00b7 " + param.label }));
  $("cc-add").addEventListener("submit", (event) => {
    event.preventDefault();
    model.addBinding(Number($("cc-number").value), choice.value, Number($("cc-channel").value));
  });
  $("presets").addEventListener("change", (event) => model.loadPreset(event.target.value));
}

function showParam(key) {
  if (key === "algo.select") {
    const current = model.currentAlgorithm();
    algorithmButtons.forEach((b, i) => b.classList.toggle("current", i === current));
    return;
  }
  const control = controls.get(key);
  const plain = model.value(key);
  if (!control || typeof plain !== "number") return;
  control.input.value = String(plain);
  control.out.textContent = formatValue(control.param, plain);
}

function showPresets() {
  const select = $("presets");
  select.textContent = "";
  for (const preset of model.state.presets) select.append(element("option", { value: preset.id, textContent: preset.name }));
  if (model.state.currentPresetId) select.value = model.state.currentPresetId;
}

function showCcMap() {
  const body = $("cc-rows");
  body.textContent = "";
  model.state.ccBindings.forEach((binding, index) => {
    const param = paramByKey(binding.path);
    const enabled = element("input", { type: "checkbox", checked: binding.enabled !== false });
    enabled.addEventListener("change", () => model.setBindingEnabled(index, enabled.checked));
    const remove = element("button", { type: "button", textContent: "\u00d7", title: "Remove" });
    remove.addEventListener("click", () => model.removeBinding(index));
    body.append(element("tr", {}, [
      element("td", { textContent: String(binding.cc) }),
      element("td", { textContent: param ? param.group + " \u00b7 " + param.label : binding.path }),
      element("td", { textContent: binding.channel ? String(binding.channel) : "any" }),
      element("td", {}, [enabled]),
      element("td", {}, [remove]),
    ]));
  });
}

function showLifecycle() {
  const list = $("diag-lifecycle");
  list.textContent = "";
  for (const event of model.state.lifecycle.slice().reverse()) list.append(element("li", { textContent: describeLifecycleEvent(event) }));
}

function redraw(part) {
  if (part === "all") {
    for (const param of PARAMS) showParam(param.key);
    showPresets();
    showCcMap();
    $("diag-health").textContent = describeHealth(model.state.health);
    $("diag-host").textContent = describeHost(model.state.hostFacts);
    const plugin = model.state.plugin;
    $("status").textContent = plugin ? plugin.name + " " + plugin.version : "connected";
    return;
  }
  if (part.startsWith("param:")) return showParam(part.slice(6));
  if (part === "presets") return showPresets();
  if (part === "ccMap") return showCcMap();
  if (part === "health") $("diag-health").textContent = describeHealth(model.state.health);
  if (part === "host") $("diag-host").textContent = describeHost(model.state.hostFacts);
  if (part === "transport") $("diag-transport").textContent = describeTransport(model.state.transport);
  if (part === "lifecycle") showLifecycle();
}

const host = window.halvoHost;
model = createEditorModel(host, redraw);
buildAlgorithms();
buildControls();
if (host) {
  model.start();
} else {
  $("status").textContent = "no host";
}
