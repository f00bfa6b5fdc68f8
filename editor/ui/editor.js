// The editor page. It talks to the plug-in only through window.halvoHost:
// postMessage sends one message object, onMessage receives every message the
// controller sends (already parsed).
(function () {
  "use strict";

  // Parameter layout: key -> [group, label, kind, min, max, unit, options].
  const RATIOS = ["0.50", "0.71", "1.00", "1.41", "1.50", "2.00", "2.50", "2.83", "3.00", "3.53",
                  "4.00", "5.00", "6.00", "7.00", "8.00", "55 Hz", "110 Hz", "220 Hz", "440 Hz", "1.1 kHz"];
  const ALGORITHMS = ["Stack", "Twin", "Fan", "Split", "Pair", "Additive"];
  const LAYOUT = [
    ["algo.select", "Algorithm", "Algorithm", "list", 0, 5, "", ALGORITHMS],
    ["op1.ratio", "Operator 1", "Ratio", "list", 0, 19, "", RATIOS],
    ["op1.level", "Operator 1", "Level", "range", 0, 1, ""],
    ["op1.attack", "Operator 1", "Attack", "range", 0, 3, "s"],
    ["op1.decay", "Operator 1", "Decay", "range", 0.005, 8, "s"],
    ["op1.sustain", "Operator 1", "Sustain", "range", 0, 1, ""],
    ["op1.release", "Operator 1", "Release", "range", 0.01, 6, "s"],
    ["op2.ratio", "Operator 2", "Ratio", "list", 0, 19, "", RATIOS],
    ["op2.level", "Operator 2", "Level", "range", 0, 1, ""],
    ["op2.attack", "Operator 2", "Attack", "range", 0, 3, "s"],
    ["op2.decay", "Operator 2", "Decay", "range", 0.005, 8, "s"],
    ["op2.sustain", "Operator 2", "Sustain", "range", 0, 1, ""],
    ["op2.release", "Operator 2", "Release", "range", 0.01, 6, "s"],
    ["op3.ratio", "Operator 3", "Ratio", "list", 0, 19, "", RATIOS],
    ["op3.level", "Operator 3", "Level", "range", 0, 1, ""],
    ["op3.attack", "Operator 3", "Attack", "range", 0, 3, "s"],
    ["op3.decay", "Operator 3", "Decay", "range", 0.005, 8, "s"],
    ["op4.ratio", "Operator 4", "Ratio", "list", 0, 19, "", RATIOS],
    ["op4.level", "Operator 4", "Level", "range", 0, 1, ""],
    ["op4.attack", "Operator 4", "Attack", "range", 0, 3, "s"],
    ["op4.decay", "Operator 4", "Decay", "range", 0.005, 8, "s"],
    ["fm.feedback", "Global", "Feedback", "range", 0, 1, ""],
    ["fm.velSens", "Global", "Vel \u2192 Index", "range", 0, 1, ""],
    ["fm.brightness", "Global", "Brightness", "range", 0, 2, ""],
    ["master.level", "Master", "Level", "range", 0, 1, ""],
  ];

  const host = window.halvoHost;
  const controls = new Map();
  const status = document.getElementById("status");

  function send(message) {
    if (host) host.postMessage(message);
  }

  function format(row, plain) {
    if (row[3] === "list") return row[7][Math.round(plain)] || String(plain);
    return (Math.round(plain * 1000) / 1000) + (row[6] ? " " + row[6] : "");
  }

  function build() {
    const groups = new Map();
    const main = document.getElementById("groups");
    for (const row of LAYOUT) {
      const [key, group, label, kind, min, max] = row;
      if (!groups.has(group)) {
        const section = document.createElement("section");
        const title = document.createElement("h2");
        title.textContent = group;
        section.appendChild(title);
        main.appendChild(section);
        groups.set(group, section);
      }
      const line = document.createElement("div");
      line.className = "row";
      const name = document.createElement("label");
      name.textContent = label;
      const input = document.createElement("input");
      input.type = "range";
      input.min = min;
      input.max = max;
      input.step = kind === "list" ? 1 : (max - min) / 1000;
      const out = document.createElement("output");
      input.addEventListener("pointerdown", () => send({ type: "halvo.beginEdit", path: key }));
      input.addEventListener("input", () => {
        const plain = Number(input.value);
        out.textContent = format(row, plain);
        send({ type: "halvo.setParam", path: key, value: plain });
      });
      input.addEventListener("change", () => send({ type: "halvo.endEdit", path: key }));
      line.append(name, input, out);
      groups.get(group).appendChild(line);
      controls.set(key, { row, input, out });
    }
    document.getElementById("presets").addEventListener("change", (e) => {
      send({ type: "halvo.loadFactoryPreset", id: e.target.value });
    });
  }

  function showValue(path, plain) {
    const control = controls.get(path);
    if (!control || typeof plain !== "number") return;
    control.input.value = plain;
    control.out.textContent = format(control.row, plain);
  }

  function onHello(hello) {
    status.textContent = hello.plugin ? hello.plugin.name + " " + hello.plugin.version : "connected";
    for (const p of hello.params || []) showValue(p.path, p.value);
    const select = document.getElementById("presets");
    select.textContent = "";
    for (const preset of hello.factoryPresets || []) {
      const option = document.createElement("option");
      option.value = preset.id;
      option.textContent = preset.name;
      select.appendChild(option);
    }
    const current = hello.presetState && hello.presetState.currentId;
    if (current) select.value = current;
  }

  build();
  if (!host) {
    status.textContent = "no host";
    return;
  }
  host.onMessage((message) => {
    switch (message && message.type) {
      case "halvo.hello":
        onHello(message);
        break;
      case "halvo.paramChanged":
        showValue(message.path, message.value);
        break;
      default:
        break;
    }
  });
  send({ type: "halvo.ready" });
})();
