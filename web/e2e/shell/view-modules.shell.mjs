// The real shell with the stand-in engine: a view shown again takes the module it made before.
// WebKit never lets go of a module the page imported, so a new module at every opening would keep
// one more copy of the view's code for each. A view of 1,500 bubbles, hidden while another view is
// shown and shown again, comes back to the bubble it showed.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { PAUSE, viewOf } from "../long-chat-checks.mjs";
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
// 1,500 messages of a few lengths, three minutes apart, in runs of two senders.
const bubblesView = `
import { jsx } from "tovra-host:react/jsx-runtime";
import { Bubbles } from "tovra-host:@tovra/ui";
const START = Date.UTC(2026, 2, 2, 9);
const WORDS = "the quick brown fox jumps over the lazy dog and keeps running".split(" ");
const messages = Array.from({ length: 1500 }, (_, at) => ({
  id: at + 1,
  at: new Date(START + at * 180000).toISOString(),
  mine: at % 3 === 0,
  sender: at % 3 === 0 ? undefined : "Anna",
  body: "Message " + (at + 1) + ": " + Array.from({ length: 3 + ((at * 7) % 40) }, (_, word) => WORDS[(at + word) % WORDS.length]).join(" "),
}));
export default function Thread() {
  return jsx(Bubbles, { label: "Anna", messages, className: "bubbles-probe", style: { height: 400 } });
}`;

const probe = {
  id: "probe",
  build: {
    name: "Probe",
    views: {
      counted: { title: "Counted", hash: "c1", code: countedView, props: {}, provides: [] },
      bubbles: { title: "Bubbles", hash: "b1", code: bubblesView, props: {}, provides: [] },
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

  it("comes back to the bubble it showed once another view was shown in its place", async () => {
    const BOX = `const box = document.querySelector("[data-block='main'] .bubbles-probe");`;
    const VIEW = viewOf({ box: BOX, entry: ".ui-bubbles-entry", at: "data-key" });
    await open({ module: "probe", view: "bubbles" }, 400);
    await eventually(() => shown('.bubbles-probe[data-ready] .ui-bubbles-entry[data-key="1500"]'), "the bubbles at their end");
    await running.settle();
    // Marked, to tell the same box shown again from a new one.
    await running.control.eval(`${BOX} box.scrollTop -= 3000; box.__kept = true; return true;`);
    await running.settle();
    const before = await running.control.eval(VIEW);
    await running.control.eval(PAUSE);
    assert.equal((await open({ module: "probe", view: "other", props: { n: 7 } }, 401)).ok, true);
    await eventually(() => running.control.eval(`return document.querySelector('[data-block="main"] .shell-view:not([hidden]) .other')?.textContent === "Other 7";`), "the other view");
    assert.equal(await running.control.eval(`${BOX} return box?.__kept === true && box.clientHeight === 0;`), true, "the bubbles are kept, hidden");
    assert.equal((await open({ module: "probe", view: "bubbles" }, 402)).ok, true);
    await eventually(() => shown(".bubbles-probe"), "the bubbles again");
    await running.settle();
    const after = await running.control.eval(VIEW);
    assert.equal(await running.control.eval(`${BOX} return box.__kept === true;`), true, "the same bubbles, shown again");
    assert.ok(after.first?.at === before.first.at && Math.abs(after.first.top - before.first.top) <= 1, `bubble ${before.first.at} at ${before.first.top} px before, then ${JSON.stringify(after.first)} at ${after.scrollTop}`);
  });
});
