// The page's files as the bundle ships them: everything they load comes from
// the UI folder itself, and the manifest carries the members the plug-in reads.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "../../../editor/ui");
const files = readdirSync(ui);

test("index.html loads only files of the folder, under a policy without network", () => {
  const html = readFileSync(join(ui, "index.html"), "utf8");
  const refs = [...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]);
  assert.ok(refs.length >= 2);
  for (const ref of refs) {
    assert.ok(!/^[a-z]+:/i.test(ref) && !ref.startsWith("//"), ref);
    assert.ok(existsSync(join(ui, ref)), ref);
  }
  const csp = html.match(/http-equiv="Content-Security-Policy" content="([^"]+)"/);
  assert.ok(csp, "a content security policy");
  assert.match(csp[1], /default-src halvo-ui:/);
  assert.match(csp[1], /connect-src 'none'/);
});

test("modules import only modules of the folder; no file names a network address", () => {
  for (const name of files.filter((f) => f.endsWith(".mjs"))) {
    const text = readFileSync(join(ui, name), "utf8");
    for (const m of text.matchAll(/from\s+"([^"]+)"/g)) {
      assert.ok(m[1].startsWith("./"), `${name}: ${m[1]}`);
      assert.ok(existsSync(join(ui, m[1])), `${name}: ${m[1]}`);
    }
  }
  for (const name of files) {
    const text = readFileSync(join(ui, name), "utf8");
    // The SVG namespace is a name, not a load.
    const stripped = text.replaceAll("http://www.w3.org/2000/svg", "");
    assert.ok(!/https?:\/\//.test(stripped), name);
  }
});

test("manifest.json holds the identity members as plain top-level strings", () => {
  const manifest = JSON.parse(readFileSync(join(ui, "manifest.json"), "utf8"));
  for (const key of ["buildTime", "sourceRevision"]) {
    assert.equal(typeof manifest[key], "string", key);
    assert.ok(manifest[key].length > 0 && manifest[key].length <= 62 && !manifest[key].includes("\\"), key);
  }
});
