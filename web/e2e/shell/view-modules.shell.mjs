// The real shell with the stand-in engine: a view shown again takes the module it made before.
// WebKit never lets go of a module the page imported, so a new module at every opening would keep
// one more copy of the view's code for each.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { eventually, missing, startShell } from "./shell.mjs";

// Its module code counts how often it is run: once per module the page makes of it.
const countedView = `
import { jsx } from "tovra-host:react/jsx-runtime";
globalThis.__countedRuns = (globalThis.__countedRuns ?? 0) + 1;
export default function Counted() {
  return jsx("p", { className: "counted", children: "Counted" });
}`;
const otherView = `
import { jsx } from "tovra-host:react/jsx-runtime";
export default function Other({ n }) {
  return jsx("p", { className: "other", children: "Other " + n });
}`;

const probe = {
  id: "probe",
  build: {
    name: "Probe",
    views: {
      counted: { title: "Counted", hash: "c1", code: countedView, props: {}, provides: [] },
      other: { title: "Other", hash: "o1", code: otherView, props: { n: { description: "Which", kind: "value", required: true, schema: { type: "number" } } }, provides: [] },
    },
    uses: [],
  },
  issues: [],
  missingConnectors: [],
  keeps: {},
};
const layout = {
  root: { id: "main", type: "block", content: { target: true, start: { module: "probe", view: "counted" } } },
  floating: [],
};

describe("view modules in the real shell", { skip: missing }, () => {
  let running;
  before(async () => {
    running = await startShell({
      rules: {
        "modules.subscribe": { result: { modules: [probe] } },
        "layouts.subscribe": { result: { layouts: { main: layout }, problems: {} } },
      },
    });
  });
  after(async () => {
    await running?.stop();
  });

  const open = (link, id) => running.engine({ ask_window: { request: { kind: "command", id, command: "link.open", args: link } } });
  const shown = (selector) => running.control.eval(`return !!document.querySelector('[data-block="main"] .shell-view:not([hidden]) ${selector}');`);

  it("runs a view's code once however often it is opened again", async () => {
    await eventually(() => shown(".counted"), "the counted view");
    assert.equal(await running.control.eval("return globalThis.__countedRuns;"), 1);
    // Enough other views that the target no longer keeps the counted one drawn: opening it again
    // mounts a new host, which loads its code again.
    for (let n = 1; n <= 6; n++) {
      const answer = await open({ module: "probe", view: "other", props: { n } }, 200 + n);
      assert.equal(answer.ok, true, JSON.stringify(answer));
      await eventually(() => running.control.eval(`return document.querySelector('[data-block="main"] .shell-view:not([hidden]) .other')?.textContent === "Other ${n}";`), `the other view ${n}`);
    }
    assert.equal(await running.control.eval(`return document.querySelectorAll('[data-block="main"] .counted').length;`), 0, "the counted view is no longer drawn");
    await open({ module: "probe", view: "counted" }, 300);
    await eventually(() => shown(".counted"), "the counted view again");
    assert.equal(await running.control.eval("return globalThis.__countedRuns;"), 1);
  });
});
