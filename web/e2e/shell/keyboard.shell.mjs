// Tab in the real shell, with key presses through GTK: from a screen's last control to its first
// and back again with no stop on nothing, for the page and for a screen reader (AT-SPI), on Today,
// in the Helper and on a new app's welcome; the onboarding dialog keeps Tab inside itself.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { eventually, missing, newApp, startShell } from "./shell.mjs";

// The screen reader's view needs the system's python3 with its AT-SPI bindings.
const SYSTEM_PYTHON = "/usr/bin/python3";
const ATSPI_FOCUS = fileURLToPath(new URL("./atspi-focus.py", import.meta.url));
const atspi = (() => {
  try {
    execFileSync(SYSTEM_PYTHON, ["-c", "import gi; gi.require_version('Atspi', '2.0')"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
})();
const readerFocus = () =>
  new Promise((resolve, reject) =>
    execFile(SYSTEM_PYTHON, [ATSPI_FOCUS], { encoding: "utf8" }, (error, out) => (error ? reject(error) : resolve(JSON.parse(out)))),
  );

// A keyboard sends Shift+Tab as ISO_Left_Tab.
const BACK = "<Shift>ISO_Left_Tab";

// Counts the page's focus moves, so a press is known to have landed even on the same control, and
// keeps the last key the page heard.
const WATCH = `
  window.focusMoves = 0;
  addEventListener("focusin", () => focusMoves++, true);
  addEventListener("keydown", (event) => (window.heard = event.key + (event.shiftKey ? "+Shift" : "")), true);
  return true;`;
// Names repeat (the side's Helper and the chat's), so a stop is known by its element's number.
const FOCUSED = `
  const active = document.activeElement;
  window.stopIds ??= new WeakMap();
  if (active && !stopIds.has(active)) stopIds.set(active, (window.stopCount = (window.stopCount ?? 0) + 1));
  return {
    id: active ? stopIds.get(active) : null,
    moves: focusMoves,
    heard: window.heard ?? null,
    name: !active || active === document.body ? null : (active.getAttribute("aria-label") || active.textContent).trim(),
    inDialog: !!active?.closest("dialog"),
  };`;

/** Presses a key in the window and gives where the focus moved to; fails when it moved nowhere. */
async function press(control, accel) {
  const { moves } = await control.eval(FOCUSED);
  assert.equal((await control.request({ op: "key", accel })).ok, true);
  return eventually(async () => {
    const now = await control.eval(FOCUSED);
    return now.moves > moves ? now : null;
  }, `the focus to move with ${accel} (it does not when a press lands on nothing)`);
}

/**
 * Presses `accel` until the focus is back where the first press put it: the controls of one
 * round, in order. A press that lands on nothing fails.
 */
async function round(control, accel) {
  const first = await press(control, accel);
  const stops = [first];
  for (;;) {
    const next = await press(control, accel);
    assert.notEqual(next.name, null, `${accel} after "${stops.at(-1).name}" landed on nothing`);
    if (next.id === first.id) return stops;
    stops.push(next);
    assert.ok(stops.length < 60, `no way round with ${accel}: ${stops.map((stop) => stop.name).join(", ")}`);
  }
}

/** What a screen reader hears has the focus, once it names `name`. */
const readerHears = (name) =>
  eventually(async () => {
    const found = await readerFocus();
    return found?.name === name ? found : null;
  }, `the screen reader's focus on "${name}"`);

/**
 * Tab once round the screen, then Shift+Tab round it backwards from there; the screen reader
 * follows. Gives the round's controls from the one Tab reaches after `last`: the screen's first.
 */
async function goesRound(control, last) {
  // Where Tab goes from a blurred page depends on where the focus was, so the round is compared
  // as a ring, whatever control it started on.
  await control.eval(`document.activeElement?.blur(); return true;`);
  const names = (await round(control, "Tab")).map((stop) => stop.name);
  const wrap = names.indexOf(last);
  assert.notEqual(wrap, -1, names.join(", "));
  if (atspi) await readerHears(names[0]);
  // Backwards, each press goes to the control before: the same ring reversed. The page hears
  // Tab with Shift, as in a browser.
  const backward = await round(control, BACK);
  assert.deepEqual(
    backward.map((stop) => stop.name),
    [...names].reverse(),
  );
  assert.deepEqual([...new Set(backward.map((stop) => stop.heard))], ["Tab+Shift"]);
  if (atspi) await readerHears(names.at(-1));
  return [...names.slice(wrap + 1), ...names.slice(0, wrap + 1)];
}

describe("Tab round the demo's screens in the real shell", { skip: missing }, () => {
  let running;
  before(async () => {
    running = await startShell();
    await eventually(() => running.control.eval(`return !!document.querySelector('[data-block="main"] .today') && !document.querySelector(".shell-loader");`), "the demo");
    await running.control.eval(WATCH);
  });
  after(async () => {
    await running?.stop();
  });
  const open = async (text, shows) => {
    await eventually(
      () =>
        running.control.eval(`
          [...document.querySelectorAll('[data-block="side"] button')].find((each) => each.textContent === ${JSON.stringify(text)})?.click();
          return !!document.querySelector('[data-block="main"] .shell-view:not([hidden]) ${shows}');`),
      text,
    );
    // Opening a view moves the focus into it a frame later: a round started before that would
    // start from wherever it lands.
    await eventually(
      () =>
        running.control.eval(`
          const view = document.querySelector('[data-block="main"] .shell-view:not([hidden])');
          const active = document.activeElement;
          return !!view && !!active && active !== view && view.contains(active);`),
      `the focus in ${text}`,
    );
  };

  for (const screen of [
    { open: "Today", shows: ".today", first: "Today", last: "Pressed 0 times" },
    { open: "Helper", shows: ".ui-chat", first: "Today", last: "Attach files" },
  ]) {
    it(`goes round ${screen.open}, from its last control to its first and back`, async () => {
      await open(screen.open, screen.shows);
      const names = await goesRound(running.control, screen.last);
      assert.equal(names[0], screen.first);
    });
  }
});

describe("Tab round a new app's welcome and onboarding in the real shell", { skip: missing }, () => {
  let running;
  before(async () => {
    running = await startShell(newApp);
    await eventually(() => running.control.eval(`return !!document.querySelector('[data-block="main"] .ui-welcome-start button') && !document.querySelector(".shell-loader");`), "the welcome");
    await running.control.eval(WATCH);
  });
  after(async () => {
    await running?.stop();
  });

  it("comes back to Start building, its one control, both ways", async () => {
    assert.deepEqual(await goesRound(running.control, "Start building"), ["Start building"]);
  });

  it("keeps Tab inside the onboarding dialog", async () => {
    const { control } = running;
    await control.eval(`document.querySelector('[data-block="main"] .ui-welcome-start button').click(); return true;`);
    await eventually(async () => (await control.eval(FOCUSED)).inDialog, "the onboarding's focus");
    for (const accel of ["Tab", BACK]) {
      const stops = await round(control, accel);
      assert.ok(stops.length > 1, accel);
      assert.deepEqual(
        stops.filter((stop) => !stop.inDialog),
        [],
        `${accel} left the dialog`,
      );
    }
  });
});
