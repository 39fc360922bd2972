// The Helper's conversation in the real shell with a stand-in conversation of 1,500 turns: it opens
// at its last turn, scrolls up to its first, takes typed keys, says who spoke in the accessible tree
// a screen reader reads, and the views have one top heading each; the composer's focus border
// stands out from its box, light and dark.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { AXE_SOURCE, CONTRAST } from "../kit-checks.mjs";
import { eventually, missing, startShell } from "./shell.mjs";

const TURNS = 1500;
const CHAT = `document.querySelector('article.module[data-module="chat"] .ui-chat')`;
const TREE = fileURLToPath(new URL("./accessible-tree.py", import.meta.url));
const REACH = fileURLToPath(new URL("./atspi-reach.py", import.meta.url));

async function openHelper(control) {
  await eventually(() => control.eval(`return document.querySelector('[data-block="side"] li button') !== null && !document.querySelector(".shell-loader");`), "the demo's views");
  await control.eval(`document.querySelector('[data-block="side"] li button').focus();`);
  assert.equal((await control.request({ op: "key", accel: "<Control><Shift>j" })).ok, true);
  await eventually(() => control.eval(`return ${CHAT}?.querySelector("textarea") != null;`), "the Helper");
}

// Where the Helper's view stands: the turns drawn, the first one whose top is in view, and whether
// the last turn is in view.
const VIEW = `
  const box = ${CHAT}.querySelector(".ui-chat-scroll");
  const area = box.getBoundingClientRect();
  const turns = [...box.querySelectorAll(".ui-chat-turn")].map((turn) => ({ at: Number(turn.getAttribute("aria-posinset")), box: turn.getBoundingClientRect() }));
  const first = turns.filter((turn) => turn.box.top >= area.top - 0.5).sort((a, b) => a.box.top - b.box.top)[0];
  const last = turns.find((turn) => turn.at === ${TURNS});
  return {
    drawn: turns.length,
    fromEnd: box.scrollHeight - box.clientHeight - box.scrollTop,
    scrollTop: box.scrollTop,
    first: first ? { at: first.at, top: first.box.top - area.top } : null,
    lastShown: !!last && last.box.bottom > area.top && last.box.top < area.bottom,
  };`;

/** Axe's findings that matter here: serious and critical ones, and a view without one top heading. */
const AXE = `
  const result = await axe.run(document, { resultTypes: ["violations"] });
  return result.violations
    .filter((rule) => rule.impact === "serious" || rule.impact === "critical" || rule.id === "page-has-heading-one")
    .map((rule) => rule.id + ": " + rule.nodes.map((node) => node.target.join(" ")).join(" | "));`;
/** The level-1 headings a screen reader meets: neither hidden nor in a view kept hidden. */
const TOP_HEADINGS = `
  return [...document.querySelectorAll("h1")]
    .filter((heading) => heading.getClientRects().length > 0 && getComputedStyle(heading).visibility !== "hidden" && !heading.closest("[aria-hidden=true]"))
    .map((heading) => heading.textContent);`;

function accessibleTree(pid) {
  return JSON.parse(execFileSync("/usr/bin/python3", [TREE, String(pid)], { encoding: "utf8" }));
}
/** A screen reader's caret ("caret", to a text) or focus ("focus", to a name), through AT-SPI. */
function reach(pid, how, words) {
  return JSON.parse(execFileSync("/usr/bin/python3", [REACH, String(pid), how, words], { encoding: "utf8" }));
}
const FIRST_DRAWN = `return Math.min(...[...${CHAT}.querySelectorAll(".ui-chat-turn")].map((turn) => Number(turn.getAttribute("aria-posinset"))));`;
const walk = (node, seen) => {
  seen(node);
  for (const child of node.children) walk(child, seen);
};

describe(`a conversation of ${TURNS} turns in the real shell`, { skip: missing }, () => {
  let running;
  let control;
  before(async () => {
    running = await startShell(undefined, { env: { TOVRA_DEMO_CHAT_TURNS: String(TURNS) } });
    control = running.control;
    await openHelper(control);
  });
  after(async () => {
    await running?.stop();
  });

  it("opens at its last turn, drawing only the turns near it", async () => {
    await eventually(() => control.eval(`return ${CHAT}.querySelector(".ui-chat-turn[aria-posinset='${TURNS}']") !== null;`), "the last turn");
    await running.settle();
    const view = await control.eval(VIEW);
    assert.deepEqual({ lastShown: view.lastShown, atEnd: view.fromEnd <= 2 }, { lastShown: true, atEnd: true }, JSON.stringify(view));
    assert.ok(view.drawn < 60, `${view.drawn} turns drawn`);
  });

  it("says who spoke in each turn near the view, once, with its place, and has no empty sections", async () => {
    const { pid } = await control.request({ op: "state" });
    const tree = await eventually(async () => {
      const read = accessibleTree(pid);
      let turns = 0;
      walk(read, (node) => (turns += node.attributes["xml-roles"] === "article" ? 1 : 0));
      return turns > 0 ? read : null;
    }, "the turns in the accessible tree");
    const turns = [];
    const empty = [];
    walk(tree, (node) => {
      if (node.attributes["xml-roles"] === "article") turns.push(node);
      if (node.role === "section" && node.name === "" && node.text.trim() === "" && node.children.length === 0) empty.push(node);
    });
    assert.deepEqual(empty, []);
    const last = turns.find((turn) => turn.attributes.posinset === String(TURNS));
    assert.ok(last, `no turn ${TURNS} among ${turns.map((turn) => turn.attributes.posinset)}`);
    for (const turn of turns) {
      const at = Number(turn.attributes.posinset);
      assert.deepEqual([turn.name, turn.attributes.setsize], [at % 2 === 1 ? "You" : "Agent", String(TURNS)], JSON.stringify(turn.attributes));
      // Its name is said once: nothing inside the turn says it again.
      walk(turn, (node) => assert.ok(node === turn || (node.name !== turn.name && node.text.trim() !== turn.name), `"${turn.name}" again inside turn ${at}`));
    }
  });

  it("folds each turn's steps behind a button that says it is closed, and opens and closes it with Return or Space", async () => {
    const { pid } = await control.request({ op: "state" });
    const folds = [];
    walk(accessibleTree(pid), (node) => node.name.startsWith("Worked through") && folds.push(node));
    assert.ok(folds.length > 0, "no fold of steps in the tree");
    for (const fold of folds) {
      assert.deepEqual([fold.role, fold.name], ["push button", "Worked through 1 step"]);
      assert.ok(fold.states.includes("expandable") && !fold.states.includes("expanded"), fold.states.join());
    }
    const opened = await control.eval(`
      const toggle = [...${CHAT}.querySelectorAll(".ui-agent-steps-toggle")].at(-1);
      toggle.focus();
      return toggle.getAttribute("aria-controls");`);
    // A button takes Space when the key is let go, Return when it goes down.
    for (const key of ["Return", "space"]) {
      assert.equal((await control.request({ op: "key", accel: key })).ok, true);
      await eventually(() => control.eval(`return document.getElementById(${JSON.stringify(opened)})?.hidden === false;`), `the fold open with ${key}`);
      const open = [];
      walk(accessibleTree(pid), (node) => node.name === "Worked through 1 step" && node.states.includes("expanded") && open.push(node));
      assert.equal(open.length, 1);
      assert.equal((await control.request({ op: "key", accel: key })).ok, true);
      await eventually(() => control.eval(`return document.getElementById(${JSON.stringify(opened)})?.hidden === true;`), `the fold closed with ${key}`);
    }
  });

  it("brings in the turns above wherever a screen reader's caret or focus goes up", async () => {
    const { pid } = await control.request({ op: "state" });
    for (const [how, words] of [
      ["caret", "Question "],
      ["focus", "Worked through"],
      ["caret", "Question "],
    ]) {
      const before = await control.eval(FIRST_DRAWN);
      const reached = reach(pid, how, words);
      assert.ok(reached?.done, `${how} to "${words}": ${JSON.stringify(reached)}`);
      await eventually(async () => (await control.eval(FIRST_DRAWN)) < before, `turns above turn ${before} after the ${how} went to "${reached.name || reached.text}"`);
    }
  });

  it("has one top heading and no serious axe finding, in the Helper and in the Kit gallery, and comes back to the turn it showed", async () => {
    await control.eval(AXE_SOURCE);
    assert.deepEqual(await control.eval(TOP_HEADINGS), ["Helper"]);
    // Colour contrast is read from what is drawn: nothing may be fading in.
    await running.settle();
    assert.deepEqual(await control.eval(AXE), []);
    const shown = await control.eval(VIEW);
    assert.equal((await control.request({ op: "key", accel: "<Control><Shift>k" })).ok, true);
    await eventually(async () => (await control.eval(TOP_HEADINGS)).join() === "Kit gallery", "the Kit gallery with its heading alone");
    await running.settle();
    assert.deepEqual(await control.eval(AXE), []);
    assert.equal((await control.request({ op: "key", accel: "<Control><Shift>j" })).ok, true);
    await eventually(async () => (await control.eval(TOP_HEADINGS)).join() === "Helper", "the Helper again");
    await running.settle();
    const back = await control.eval(VIEW);
    assert.ok(back.first?.at === shown.first.at && Math.abs(back.first.top - shown.first.top) <= 1, `turn ${shown.first.at} at ${shown.first.top} px before, then ${JSON.stringify(back.first)} at ${back.scrollTop}`);
  });

  it("scrolls up to its first turn, and then takes keys typed into its composer", async () => {
    // The caret and focus the cases above left in a turn would bring the view back to it.
    await control.eval(`document.activeElement?.blur(); document.getSelection()?.removeAllRanges(); return true;`);
    await eventually(async () => {
      await control.eval(`${CHAT}.querySelector(".ui-chat-scroll").scrollTop = 0;`);
      const view = await control.eval(VIEW);
      return view.scrollTop === 0 && view.first?.at === 1 && Math.abs(view.first.top) <= 1;
    }, "the first turn at the top");
    await control.eval(`${CHAT}.querySelector("textarea").focus();`);
    for (const key of ["h", "i"]) assert.equal((await control.request({ op: "key", accel: key })).ok, true);
    await eventually(async () => (await control.eval(`return ${CHAT}.querySelector("textarea").value;`)) === "hi", "the typed text");
  });
});

// The focused composer's border against its box, read from the drawn colours once its focus has come in.
const FOCUS_COMPOSER = `${CHAT}.querySelector("textarea").focus(); return true;`;
const BORDER_CONTRAST = `${CONTRAST}
  const input = ${CHAT}.querySelector("textarea");
  const style = getComputedStyle(input.closest(".ui-agent-composer-box"));
  return { theme: document.documentElement.dataset.theme, focused: document.activeElement === input, contrast: contrast(style.borderTopColor, style.backgroundColor) };`;

// The first fold of steps, focused from the keyboard: where its focus ring is drawn, where the box
// that scrolls the conversation clips, and where its icon and words are.
const FOLD_RING = `
  const toggle = ${CHAT}.querySelector(".ui-agent-steps-toggle");
  toggle.focus();
  const style = getComputedStyle(toggle);
  const box = toggle.getBoundingClientRect();
  const width = parseFloat(style.outlineWidth), offset = parseFloat(style.outlineOffset);
  const out = offset + width;
  const ring = { left: box.left - out, top: box.top - out, right: box.right + out, bottom: box.bottom + out };
  const inner = { left: box.left - offset, top: box.top - offset, right: box.right + offset, bottom: box.bottom + offset };
  const range = document.createRange();
  range.selectNodeContents(toggle);
  const words = range.getBoundingClientRect();
  let clip = null;
  for (let at = toggle.parentElement; at && !clip; at = at.parentElement)
    if (getComputedStyle(at).overflowX !== "visible") clip = at.getBoundingClientRect();
  return { shown: toggle.matches(":focus-visible") && style.outlineStyle === "solid" && width > 0,
           cut: clip !== null && (ring.left < clip.left || ring.top < clip.top || ring.right > clip.right || ring.bottom > clip.bottom),
           gap: Math.min(words.left - inner.left, words.top - inner.top, inner.right - words.right, inner.bottom - words.bottom) };`;

for (const dark of [false, true]) {
  describe(`the Helper's composer in the real shell, ${dark ? "dark" : "light"}`, { skip: missing }, () => {
    let running;
    before(async () => {
      running = await startShell(undefined, { dark, env: { TOVRA_DEMO_CHAT_TURNS: "2" } });
      await openHelper(running.control);
    });
    after(async () => {
      await running?.stop();
    });

    it("draws its focus border at 3:1 or more against its box", async () => {
      const { control } = running;
      await eventually(async () => (await control.eval(`return document.documentElement.dataset.theme;`)) === (dark ? "dark" : "light"), "the page in the desktop's appearance");
      await control.eval(FOCUS_COMPOSER);
      await running.settle();
      const read = await control.eval(BORDER_CONTRAST);
      assert.equal(read.focused, true);
      assert.ok(read.contrast >= 3, `${read.contrast.toFixed(2)}:1`);
    });

    it("draws a fold's focus ring whole, clear of its words", async () => {
      const { control } = running;
      // From the keyboard, as a person reaches it.
      assert.equal((await control.request({ op: "key", accel: "Tab" })).ok, true);
      const read = await control.eval(FOLD_RING);
      await running.shot(`${running.folder}/fold-focus-${dark ? "dark" : "light"}.png`);
      assert.deepEqual({ shown: read.shown, cut: read.cut }, { shown: true, cut: false }, JSON.stringify(read));
      assert.ok(read.gap >= 2, `the ring ${read.gap} px from the words`);
    });
  });
}
