// The real shell with the stand-in engine beside it: the demo layout's module views draw in
// WebKitGTK and a view's command, run by its key, reaches the engine.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Control, eventually, missing, newApp, startShell } from "./shell.mjs";

describe("the demo in the real shell", { skip: missing }, () => {
  let running;
  let control;
  const requests = () => running.requests();

  before(async () => {
    running = await startShell();
    control = running.control;
  });

  after(async () => {
    await running?.stop();
  });

  it("draws the layout's module views and sends a view's command to the engine", async () => {
    const drawn = await eventually(
      () =>
        control.eval(`
          const side = document.querySelector('[data-block="side"] article.module[data-module="notes"][data-view="list"]');
          const today = document.querySelector('[data-block="main"] article.module[data-view="today"]');
          const clock = today?.querySelector('.slot[data-slot="clock/face"] .clock-face');
          const notes = [...(side?.querySelectorAll("li button") ?? [])].map((button) => button.textContent);
          if (!side || !clock || notes.length < 2 || document.querySelector(".shell-loader")) return null;
          return { notes, heading: today.querySelector("h1").textContent, styled: getComputedStyle(side.querySelector(".notes-list")).paddingTop };`),
      "the demo's views",
    );
    assert.deepEqual(drawn.notes.slice(0, 2), ["Groceries", "Ideas"]);
    assert.equal(drawn.heading, "Today");
    assert.equal(drawn.styled, "12px");

    // The notes module's own key runs its view's command "notes.add", which stores a note.
    await control.eval(`document.querySelector('[data-block="side"] li button').focus();`);
    const pressed = await control.request({ op: "key", accel: "<Control><Shift>n" });
    assert.equal(pressed.ok, true);
    const insert = await eventually(() => Promise.resolve(requests().find((entry) => entry.method === "store.insert")), "store.insert in the engine's log");
    assert.deepEqual(insert.params, { module: "notes", collection: "notes", values: { title: "Note 3", body: "Written just now." } });
    assert.equal(insert.fromWindow, true);
    // The engine tells the open row subscription, and the list shows the new note.
    await eventually(() => control.eval(`return [...document.querySelectorAll('[data-block="side"] li button')].some((button) => button.textContent === "Note 3");`), "the new note in the list");
  });
  it("answers the engine's window role: the recorder's snapshot after a real key press, and commands", async () => {
    // The key press of the test before, real input through GTK, stored a note and drew it.
    // An interaction is kept once the window has been quiet after it, so the snapshot is asked
    // until it holds the press.
    const key = await eventually(async () => {
      const asked = await running.engine({ ask_window: { request: { kind: "performance", id: 101 } } });
      return asked.ok && asked.answer.result.interactions.find((entry) => entry.did === "key Control+n in notes/list");
    }, "the key press in the window's snapshot");
    // React DOM's profiling build is what hears renders in WebKitGTK too.
    // (Which views it painted depends on when the stored row comes back, so only that it heard one.)
    assert.ok(key.painted.length > 0, JSON.stringify(key));
    assert.ok(key.calls >= 1 && key.totalMs >= key.windowMs, JSON.stringify(key));
    const wrong = await running.engine({ ask_window: { request: { kind: "command", id: 102, command: "layout.switch", args: {} } } });
    assert.match(wrong.answer.problem, /^Command "layout\.switch" got wrong arguments: name: /);
    const unknown = await running.engine({ ask_window: { request: { kind: "command", id: 103, command: "nothing.here", args: {} } } });
    assert.deepEqual(unknown.answer, { id: 103, problem: "Unknown command nothing.here" });
  });

  it("shows the kit gallery with its pictures made from base64 under the shell's policy", async () => {
    await control.eval(`[...document.querySelectorAll('[data-block="side"] button')].find((button) => button.textContent === "Kit gallery").click();`);
    const gallery = await eventually(
      () =>
        control.eval(`
          const gallery = document.querySelector('article.module[data-module="kit"] .kit-gallery');
          const images = [...(gallery?.querySelectorAll(".ui-photo-grid-tile img") ?? [])];
          gallery?.querySelector(".ui-photo-grid")?.scrollIntoView();
          // The lead photos are in view; the others load lazily.
          const lead = images.slice(0, 3);
          if (!gallery || lead.length < 3 || !lead.every((image) => image.complete && image.naturalWidth > 0)) return null;
          return {
            images: images.length,
            blob: images.every((image) => image.src.startsWith("blob:")),
            board: gallery.querySelectorAll(".ui-board-card").length,
            fields: gallery.querySelectorAll(".ui-field").length,
            charts: gallery.querySelectorAll(".ui-chart .ui-chart-line, .ui-chart .ui-chart-band").length,
            drawnNaN: [...gallery.querySelectorAll(".ui-chart-svg")].some((svg) => /NaN/.test(svg.outerHTML)),
            month: gallery.querySelectorAll(".ui-month-cell").length,
            week: gallery.querySelectorAll(".ui-time-day").length,
          };`),
      "the kit gallery with its pictures",
    );
    assert.equal(gallery.blob, true);
    assert.ok(gallery.images >= 27);
    assert.equal(gallery.board, 4);
    assert.ok(gallery.fields >= 8);
    assert.ok(gallery.charts >= 4, JSON.stringify(gallery));
    assert.equal(gallery.drawnNaN, false);
    assert.ok(gallery.month >= 28);
    assert.equal(gallery.week, 3);
  });

  it("draws kit parts while the engine streams a reply to the helper chat in chunks", async () => {
    const standIn = await Control.connect(join(running.home, "standin-control.sock"));
    try {
      // The reply comes from here, chunk by chunk, rather than from the demo's whole answer.
      assert.equal((await standIn.request({ rules: { "conversations.send": { result: {} } } })).ok, true);
      await control.eval(`document.querySelector('[data-block="side"] li button').focus();`);
      assert.equal((await control.request({ op: "key", accel: "<Control><Shift>j" })).ok, true);
      const box = `document.querySelector('article.module[data-module="chat"] .ui-chat textarea')`;
      await eventually(() => control.eval(`return ${box} !== null;`), "the helper chat");
      await control.eval(`
        const box = ${box};
        box.focus();
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, "How is my budget?");
        box.dispatchEvent(new Event("input", { bubbles: true }));`);
      await eventually(() => control.eval(`return ${box}.value === "How is my budget?";`), "the typed question");
      assert.equal((await control.request({ op: "key", accel: "Return" })).ok, true);
      const sent = await eventually(() => Promise.resolve(requests().find((entry) => entry.method === "conversations.send")), "conversations.send in the engine's log");
      assert.deepEqual(sent.params, { module: "chat", name: "helper", key: "", request: { text: "How is my budget?", files: [] } });

      const reply = ["Here is your **bud", "get** so far:\n\n```kit\n[", '{"type":"Badge","props":{"text":"On tr', 'ack"}},{"type":"Card","props":{"title":"March"},"children":[]}', "]\n```\n\nAnything else?"];
      const person = { id: 1, from: "person", text: "How is my budget?" };
      const push = (turn, working) =>
        standIn.request({ push: { method: "conversations.subscribe", match: { module: "chat", name: "helper" }, params: { turns: [person, turn], working } } });
      const chat = `document.querySelector('article.module[data-module="chat"] .ui-chat')`;
      for (let at = 1; at <= 3; at++) {
        assert.equal((await push({ id: 2, from: "agent", draft: reply.slice(0, at).join(""), arriving: true, activity: [{ kind: "read", text: "Reading the budget" }] }, true)).sent, 1);
      }
      const streaming = await eventually(
        () =>
          control.eval(`
            const draft = ${chat}?.querySelector(".ui-chat-draft");
            const badge = draft?.querySelector(".ui-kit-parts .ui-badge");
            return badge ? { busy: draft.getAttribute("aria-busy"), badge: badge.textContent, strong: draft.querySelector("strong")?.textContent } : null;`),
        "a kit part in the reply while it streams",
      );
      assert.deepEqual(streaming, { busy: "true", badge: "On tr", strong: "budget" });
      await push({ id: 2, from: "agent", draft: reply.slice(0, 4).join(""), arriving: true }, true);
      await eventually(() => control.eval(`return ${chat}?.querySelector(".ui-chat-draft .ui-kit-parts .ui-card") != null;`), "the card while the reply streams");
      await push({ id: 2, from: "agent", text: reply.join(""), activity: [{ kind: "read", text: "Reading the budget" }] }, false);
      const done = await eventually(
        () =>
          control.eval(`
            const chat = ${chat};
            const messages = [...(chat?.querySelectorAll(".ui-chat-message") ?? [])];
            if (chat?.querySelector(".ui-chat-draft") || messages.length !== 2) return null;
            return { card: messages[1].querySelector(".ui-kit-parts .ui-card") !== null, text: messages[1].textContent.includes("Anything else?"), state: chat.querySelector(".ui-agent-composer").dataset.state };`),
        "the finished reply",
      );
      assert.deepEqual(done, { card: true, text: true, state: "ready" });
    } finally {
      standIn.socket.destroy();
    }
  });
});

describe("a new app in the real shell", { skip: missing }, () => {
  let running;
  before(async () => {
    running = await startShell(newApp);
  });
  after(async () => {
    await running?.stop();
  });

  it("onboards from the welcome to a connected agent, keeping the key a refusal left", async () => {
    const { control } = running;
    const click = (text) =>
      control.eval(`
        const button = [...document.querySelectorAll("button")].find((each) => each.textContent.trim() === ${JSON.stringify(text)} && !each.disabled);
        if (!button) return false;
        button.click();
        return true;`);
    const step = () => control.eval(`return document.querySelector(".onboarding-progress")?.textContent ?? null;`);
    const typeKey = (value) =>
      control.eval(`
        const input = document.querySelector('.onboarding input[type="password"]');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, ${JSON.stringify(value)});
        input.dispatchEvent(new Event("input", { bubbles: true }));
        return true;`);

    await eventually(() => control.eval(`return document.querySelector('[data-block="main"] .ui-welcome h1')?.textContent === "Welcome to your app!";`), "the welcome");
    await eventually(() => click("Start building"), "the start button");
    await eventually(async () => (await step()) === "1 of 5", "the onboarding's first step");
    await click("Continue");
    await eventually(async () => (await step()) === "2 of 5", "the experience step");
    await click("Skip for now");
    await eventually(async () => (await step()) === "3 of 5", "the look step");
    await click("Skip for now");
    await eventually(async () => (await step()) === "4 of 5", "the connect step");

    await typeKey("not a key");
    await click("Connect");
    const refused = await eventually(() => control.eval(`return document.querySelector('.onboarding-form [role="alert"]')?.textContent ?? null;`), "the refusal in the form");
    assert.equal(refused, "That key was not accepted. Check that you copied all of it.");
    assert.equal(await control.eval(`return document.querySelector('.onboarding input[type="password"]').value;`), "not a key");
    assert.equal(await step(), "4 of 5");

    await typeKey("sk-test");
    await click("Connect");
    await eventually(async () => (await step()) === "5 of 5", "the connected step");
    const connects = running.requests().filter((entry) => entry.method === "agents.connect").map((entry) => entry.params);
    assert.deepEqual(connects, [
      { provider: "claude", key: "not a key" },
      { provider: "claude", key: "sk-test" },
    ]);
    await click("Open the builder");
    await eventually(() => control.eval(`return !document.querySelector(".onboarding") && !!document.querySelector('[data-block="build"] pre.draft');`), "the builder block");
  });

});
