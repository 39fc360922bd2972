// What a person sees in the real shell, light and dark, in a wide and a narrow window: onboarding
// that shows, views that fill their blocks, and the demo a person meets first. With
// TOVRA_SHELL_SHOTS set to a folder, the pictures taken on the way are kept there.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, missing, newApp, startShell } from "./shell.mjs";

const SIZES = [
  { name: "wide", width: 1280, height: 800 },
  { name: "narrow", width: 700, height: 600 },
];
const APPEARANCES = ["light", "dark"];

// Where an element is for a person: missing, without a box, outside the window, covered, or shown.
const PLACE = `
  const placeOf = (element) => {
    if (!element) return "missing";
    const box = element.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) return "without a box";
    if (box.left < -0.5 || box.top < -0.5 || box.right > innerWidth + 0.5 || box.bottom > innerHeight + 0.5) return "outside the window";
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return hit && (hit === element || element.contains(hit)) ? "shown" : "covered";
  };
  const button = (text, within = document) => [...within.querySelectorAll("button")].find((each) => each.textContent.trim() === text && !each.disabled);`;

async function resize(running, { width, height }) {
  const { control } = running;
  assert.equal((await control.request({ op: "resize", width, height })).ok, true);
  // The page is the window less the menu bar.
  await eventually(async () => (await control.eval("return innerWidth;")) === width, `a window ${width} wide`);
  await eventually(async () => Math.abs((await control.eval("return innerHeight;")) - height) < 80, `a window about ${height} high`);
  // The page lays itself out again for the new size: read once it is at rest.
  await running.settle();
}

const appearanceOf = (running) => running.control.eval("return document.documentElement.dataset.theme ?? null;");

for (const appearance of APPEARANCES) {
  describe(`onboarding in the real shell, ${appearance}`, { skip: missing }, () => {
    let running;
    before(async () => {
      running = await startShell(newApp, { dark: appearance === "dark" });
    });
    after(async () => {
      await running?.stop();
    });

    it("shows every step's heading and its way on, filling the window, wide and narrow", async () => {
      const { control } = running;
      const click = (text) => control.eval(`${PLACE} const found = button(${JSON.stringify(text)}); found?.click(); return !!found;`);
      await eventually(() => control.eval(`return document.querySelector('[data-block="main"] .ui-welcome h1') !== null;`), "the welcome");
      assert.equal(await appearanceOf(running), appearance);
      await eventually(() => click("Start building"), "the start button");

      const steps = [
        { number: 1, title: "Your own app, built by your own agent", on: "Continue" },
        { number: 2, title: "So your agent knows what to ask", on: "Continue" },
        { number: 3, title: "Pick how it looks", on: "Skip for now" },
        { number: 4, title: "Connect your agent", on: "Connect", then: "Skip for now" },
        { number: 5, title: "You're in", on: "Open the app" },
      ];
      for (const step of steps) {
        await eventually(async () => (await control.eval(`return document.querySelector(".onboarding-progress")?.textContent ?? null;`)) === `${step.number} of 5`, `step ${step.number}`);
        for (const size of SIZES) {
          await resize(running, size);
          // The dialog arrives with a short transition: read once it is over.
          const seen = await control.eval(`${PLACE}
            const dialog = document.querySelector("dialog.onboarding-dialog[open]");
            const room = dialog?.parentElement?.closest(".ui-dialog-layer")?.getBoundingClientRect();
            const box = dialog?.getBoundingClientRect();
            return {
              heading: placeOf(dialog?.querySelector(".onboarding-title")),
              title: dialog?.querySelector(".onboarding-title")?.textContent ?? null,
              on: placeOf(dialog && button(${JSON.stringify(step.on)}, dialog)),
              fills: !!box && !!room && [box.left - room.left, box.top - room.top, box.right - room.right, box.bottom - room.bottom].every((gap) => Math.abs(gap) < 1)
                && room.width === innerWidth && room.height === innerHeight,
            };`);
          assert.deepEqual(seen, { heading: "shown", title: step.title, on: "shown", fills: true }, `step ${step.number} at ${size.width}×${size.height}`);
          await running.shot(join(running.folder, `onboarding-${step.number}-${size.name}-${appearance}.png`));
        }
        assert.equal(await click(step.then ?? step.on), true, `"${step.then ?? step.on}" on step ${step.number}`);
      }
      await eventually(() => control.eval(`return !document.querySelector(".onboarding");`), "the onboarding closed");
    });
  });
}

describe("a new app's first screens in the real shell", { skip: missing }, () => {
  let running;
  before(async () => {
    running = await startShell(newApp);
    await eventually(() => running.control.eval(`return !!document.querySelector('[data-block="main"] .ui-welcome h1') && !document.querySelector(".shell-loader");`), "the welcome");
  });
  after(async () => {
    await running?.stop();
  });
  const step = () => running.control.eval(`return document.querySelector(".onboarding-progress")?.textContent ?? null;`);
  const click = (text) => running.control.eval(`${PLACE} const found = button(${JSON.stringify(text)}); found?.click(); return !!found;`);

  it("gives the welcome the whole row, wide and narrow", async () => {
    for (const size of SIZES) {
      await resize(running, size);
      const seen = await running.control.eval(`
        const block = document.querySelector('[data-block="main"]').getBoundingClientRect();
        const welcome = document.querySelector('[data-block="main"] .ui-welcome').getBoundingClientRect();
        return { block: Math.round(block.width), inMiddle: Math.abs(welcome.left - block.left - (block.right - welcome.right)) < 2 };`);
      assert.deepEqual(seen, { block: size.width, inMiddle: true }, `${size.width}×${size.height}`);
      await running.shot(join(running.folder, `welcome-${size.name}.png`));
    }
  });

  it("keeps System on the theme step once a theme is picked, and follows the desktop again from it", async () => {
    const { control } = running;
    await resize(running, SIZES[0]);
    await eventually(() => click("Start building"), "the start button");
    for (const [at, on] of [["1 of 5", "Continue"], ["2 of 5", "Continue"]]) {
      await eventually(async () => (await step()) === at, at);
      assert.equal(await click(on), true, on);
    }
    await eventually(async () => (await step()) === "3 of 5", "the look step");
    const options = () =>
      control.eval(`return [...document.querySelectorAll('.onboarding [role="option"]')].map((each) => each.dataset.themeOption + (each.getAttribute("aria-selected") === "true" ? " (chosen)" : ""));`);
    const pick = (id) => control.eval(`document.querySelector('.onboarding [data-theme-option="${id}"]').click(); return true;`);
    assert.deepEqual(await options(), ["system/ (chosen)", "daylight", "evening", "paper"]);
    await pick("evening");
    await eventually(async () => (await options()).includes("evening (chosen)"), "evening chosen");
    assert.deepEqual(await options(), ["system/", "daylight", "evening (chosen)", "paper"]);
    await running.shot(join(running.folder, "look-picked.png"));
    await pick("system/");
    await eventually(async () => (await options())[0] === "system/ (chosen)", "System chosen again");
    const asked = running.requests().filter((entry) => entry.method.startsWith("themes.") && entry.method !== "themes.subscribe");
    assert.deepEqual(
      asked.map((entry) => [entry.method, entry.params]),
      [
        ["themes.switch", { name: "evening" }],
        ["themes.followSystem", {}],
      ],
    );
    assert.equal(await click("Continue"), true);
  });

  it("leaves every control of the connect step in reach after a refused key, in a short window", async () => {
    const { control } = running;
    await eventually(async () => (await step()) === "4 of 5", "the connect step");
    await resize(running, SIZES[1]);
    await control.eval(`
      const input = document.querySelector('.onboarding input[type="password"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "not a key");
      input.dispatchEvent(new Event("input", { bubbles: true }));
      return true;`);
    assert.equal(await click("Connect"), true);
    await eventually(() => control.eval(`return !!document.querySelector('.onboarding-form [role="alert"]');`), "the refusal");
    // The refusal, Connect and the way on show together; the rest is a scroll away.
    await running.settle();
    const seen = await control.eval(`${PLACE}
      const dialog = document.querySelector("dialog.onboarding-dialog[open]");
      return { refusal: placeOf(dialog.querySelector('.onboarding-form [role="alert"]')), connect: placeOf(button("Connect", dialog)), skip: placeOf(button("Skip for now", dialog)) };`);
    assert.deepEqual(seen, { refusal: "shown", connect: "shown", skip: "shown" });
    await running.shot(join(running.folder, "refused-narrow.png"));
    const controls = `const controls = [...document.querySelector("dialog.onboarding-dialog[open]").querySelectorAll("button, input, [role='option']")];`;
    const unreachable = [];
    for (let at = 0; at < (await control.eval(`${controls} return controls.length;`)); at++) {
      await control.eval(`${controls} controls[${at}].scrollIntoView({ block: "nearest" }); return true;`);
      await running.settle();
      const place = await control.eval(`${PLACE} ${controls} const each = controls[${at}];
        const place = placeOf(each);
        return place === "shown" ? null : (each.getAttribute("aria-label") || each.textContent || each.type).trim() + ": " + place;`);
      if (place) unreachable.push(place);
    }
    assert.deepEqual(unreachable, []);
  });
});

// Thirty turns of a conversation, as the engine's stream delivers them.
const turns = Array.from({ length: 30 }, (_, index) =>
  index % 2 === 0
    ? { id: index + 1, from: "person", text: `Question ${index / 2 + 1}: how is the budget for the kitchen going this month?` }
    : { id: index + 1, from: "agent", text: `Answer ${(index + 1) / 2}. The kitchen is **on track**: the tiles came in under budget and the worktop is paid.\n\n- Tiles: 4,200\n- Worktop: 9,800` },
);

describe("the demo in the real shell, as a person sees it", { skip: missing }, () => {
  for (const appearance of APPEARANCES) {
    describe(appearance, () => {
      let running;
      before(async () => {
        running = await startShell(null, { dark: appearance === "dark" });
        await eventually(() => running.control.eval(`return !!document.querySelector('[data-block="main"] .today') && !document.querySelector(".shell-loader");`), "the demo");
      });
      after(async () => {
        await running?.stop();
      });
      const open = (text) =>
        running.control.eval(`${PLACE} const found = button(${JSON.stringify(text)}, document.querySelector('[data-block="side"]')); found?.click(); return !!found;`);
      const shown = (selector) => running.control.eval(`return !!document.querySelector('[data-block="main"] .shell-view:not([hidden]) ${selector}');`);

      it("fills the main block with each view, and keeps a chat's composer at the bottom as it fills", async () => {
        const { control } = running;
        assert.equal(await appearanceOf(running), appearance);
        // The main block, its scroll box and the view drawn in it; the chat's scroll box and composer.
        const measure = `
          const block = document.querySelector('[data-block="main"]');
          const scroll = block.querySelector(".shell-block-scroll");
          const view = scroll.querySelector(".shell-view:not([hidden]) > .module");
          const inner = scroll.getBoundingClientRect();
          const style = getComputedStyle(scroll);
          const width = inner.width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
          const side = document.querySelector('[data-block="side"]').getBoundingClientRect();
          const chat = view?.querySelector(".ui-chat");
          const log = chat?.querySelector(".ui-chat-scroll");
          const composer = chat?.querySelector(".ui-agent-composer")?.getBoundingClientRect();
          return {
            blockTakesTheRest: Math.abs(side.width + block.getBoundingClientRect().width - innerWidth) < 2,
            viewFills: !!view && Math.abs(view.getBoundingClientRect().width - width) < 1 && view.getBoundingClientRect().height >= scroll.clientHeight - 1,
            blockScrolls: scroll.scrollHeight > scroll.clientHeight + 1,
            chat: chat ? {
              fills: Math.abs(chat.getBoundingClientRect().width - width) < 40,
              composerAtBottom: inner.bottom - composer.bottom >= 0 && inner.bottom - composer.bottom < 40 && composer.bottom <= innerHeight,
              logScrolls: log.scrollHeight > log.clientHeight + 1,
              atNewest: log.scrollHeight - log.clientHeight - log.scrollTop < 2,
            } : null,
          };`;
        for (const size of SIZES) {
          await resize(running, size);
          assert.equal(await open("Today"), true);
          await eventually(() => shown(".today"), "Today");
          await running.settle();
          assert.deepEqual(await control.eval(measure), { blockTakesTheRest: true, viewFills: true, blockScrolls: false, chat: null }, `Today at ${size.width}×${size.height}`);

          assert.equal(await open("Helper"), true);
          await eventually(() => shown(".ui-chat"), "the helper chat");
          await running.settle();
          const empty = await control.eval(measure);
          assert.deepEqual(empty, { blockTakesTheRest: true, viewFills: true, blockScrolls: false, chat: { fills: true, composerAtBottom: true, logScrolls: false, atNewest: true } }, `the empty chat at ${size.width}×${size.height}`);
          await running.shot(join(running.folder, `helper-empty-${size.name}-${appearance}.png`));
        }

        const pushed = await running.engine({ push: { method: "conversations.subscribe", match: { module: "chat", name: "helper" }, params: { turns, working: false } } });
        assert.equal(pushed.sent, 1);
        for (const size of SIZES) {
          await resize(running, size);
          await eventually(() => control.eval(`return document.querySelector('[data-block="main"] .shell-view:not([hidden]) .ui-chat-turn[aria-posinset="30"]') !== null;`), "the chat's last turn");
          await running.settle();
          const full = await control.eval(measure);
          assert.deepEqual(full, { blockTakesTheRest: true, viewFills: true, blockScrolls: false, chat: { fills: true, composerAtBottom: true, logScrolls: true, atNewest: true } }, `the full chat at ${size.width}×${size.height}`);
          await running.shot(join(running.folder, `helper-${size.name}-${appearance}.png`));
        }
      });

      it("marks where the person is, clips long titles with an ellipsis, counts in words and pads every page", async () => {
        const { control } = running;
        await resize(running, SIZES[1]);
        // A note with a long title arrives in the list.
        const long = { id: "90", title: "Questions for the carpenter about the hallway shelf, the bike rack and the coat hooks", body: "Ask before Friday." };
        const sent = await running.engine({ push: { method: "store.subscribe", match: { module: "notes", collection: "notes" }, params: { rows: [long], order: { at: 2, remove: [], ids: ["90"] } } } });
        assert.ok(sent.sent >= 1);
        const marks = `
          const side = document.querySelector('[data-block="side"]');
          const scroll = side.querySelector(".shell-block-scroll");
          return {
            current: [...side.querySelectorAll('button[aria-current="page"]')].map((each) => each.textContent.trim()),
            sideways: scroll.scrollWidth > scroll.clientWidth,
          };`;
        await eventually(() => control.eval(`return [...document.querySelectorAll('[data-block="side"] li button')].some((each) => each.textContent === ${JSON.stringify(long.title)});`), "the long note in the list");
        await running.settle();
        const entry = await eventually(
          () =>
            control.eval(`
              const entry = [...document.querySelectorAll('[data-block="side"] li button')].find((each) => each.textContent === ${JSON.stringify(long.title)});
              // The ellipsis is drawn by the block that holds the text itself.
              const words = entry?.querySelector("span");
              const style = words && getComputedStyle(words);
              return words ? { clipped: words.scrollWidth > words.clientWidth, ellipsis: [style.display, style.overflowX, style.textOverflow, style.whiteSpace].join(" "), title: entry.title } : null;`),
          "the long note in the list",
        );
        assert.deepEqual(entry, { clipped: true, ellipsis: "block hidden ellipsis nowrap", title: long.title });

        const places = [
          { open: "Today", shows: ".today", current: ["Today"] },
          { open: long.title, shows: ".note", current: [long.title] },
          { open: "Kit gallery", shows: ".kit-gallery", current: ["Kit gallery"] },
          { open: "Today", shows: ".today", current: ["Today"] },
          { open: "Groceries", shows: ".note", current: ["Groceries"] },
          { open: "Helper", shows: ".ui-chat", current: ["Helper"] },
          { open: "Today", shows: ".today", current: ["Today"] },
        ];
        for (const place of places) {
          assert.equal(await open(place.open), true, `"${place.open}" in the list`);
          await eventually(() => shown(place.shows), `${place.open} shown`);
          await running.settle();
          const seen = await eventually(async () => {
            const now = await control.eval(marks);
            return now.current.join() === place.current.join() ? now : null;
          }, `${place.open} marked`);
          assert.deepEqual(seen, { current: place.current, sideways: false }, place.open);
        }
        await running.shot(join(running.folder, `demo-narrow-${appearance}.png`));

        // The counter counts in words.
        const counter = `return [...document.querySelectorAll('[data-block="main"] .today button')].map((each) => each.textContent).find((text) => text.startsWith("Pressed")) ?? null;`;
        const press = `[...document.querySelectorAll('[data-block="main"] .today button')].find((each) => each.textContent.startsWith("Pressed")).click();`;
        assert.equal(await control.eval(counter), "Pressed 0 times");
        for (const words of ["Pressed 1 time", "Pressed 2 times"]) {
          await control.eval(press);
          await eventually(async () => (await control.eval(counter)) === words, words);
        }

        // A note's page starts where Today's does.
        const start = (selector) =>
          control.eval(`
            const block = document.querySelector('[data-block="main"]').getBoundingClientRect();
            const heading = document.querySelector('[data-block="main"] .shell-view:not([hidden]) ${selector} h1')?.getBoundingClientRect();
            return heading ? [Math.round(heading.left - block.left), Math.round(heading.top - block.top)] : null;`);
        await running.settle();
        const today = await start(".today");
        assert.equal(await open("Groceries"), true);
        await eventually(() => shown(".note h1"), "the note's heading");
        await running.settle();
        assert.deepEqual(await start(".note"), today);
        await running.shot(join(running.folder, `note-narrow-${appearance}.png`));
        assert.equal(await open("Today"), true);
        await resize(running, SIZES[0]);
        await running.shot(join(running.folder, `demo-wide-${appearance}.png`));
      });
    });
  }
});
