// The kit's conversation pieces in Chromium, on a page served under the release policy.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { openPage, runIn, settle } from "./browser.mjs";
import { chromiumWithKit } from "./kit-in-chromium.mjs";
import { growsWithItsText } from "./composer-checks.mjs";
import { bringsInEarlierTurnsUnderTheCaret, bubblesFollowWhatCameWhileHidden, bubblesKeepTheirPlaceWhileHidden, followsTheEndOnly, keepsItsPlaceWhileHidden, scrollsUpToTheFirstTurn, startsAtTheEnd } from "./long-chat-checks.mjs";
import { PATIENCE_MS } from "./patience.mjs";

const at = chromiumWithKit();

async function withPage(run, { clock = false } = {}) {
  const opened = await openPage(at.browser, "about:blank");
  try {
    if (clock) await opened.page.clock.install();
    await opened.page.goto(new URL("/chat.html", at.kit.url).href);
    await opened.page.locator(".ui-agent-composer").first().waitFor();
    await run(opened.page);
    assert.deepEqual(await opened.problems(), []);
  } finally {
    await opened.close();
  }
}

const sent = (page) => page.evaluate(() => window.__sent);
const chatBox = (page) => page.locator(".chat-chat").getByRole("textbox", { name: "Builder" });
const nextFrames = (page, count = 3) =>
  page.evaluate(
    (count) =>
      new Promise((resolve) => {
        let left = count;
        const step = () => (--left <= 0 ? resolve() : requestAnimationFrame(step));
        requestAnimationFrame(step);
      }),
    count,
  );

describe("agent composer", () => {
  it("sends nothing for a blank text, and a blank text with a file", async () => {
    await withPage(async (page) => {
      const box = page.getByRole("textbox", { name: "Message to the agent" });
      await box.fill("   ");
      await box.press("Enter");
      assert.deepEqual(await sent(page), []);
      await page.locator(".ui-agent-composer input[type=file]").first().setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("x") });
      await page.getByText("notes.txt").waitFor();
      await box.press("Enter");
      assert.deepEqual(await sent(page), [{ text: "   ", files: ["notes.txt"] }]);
      await box.fill("two\nlines");
      await box.press("Shift+Enter");
      assert.equal((await sent(page)).length, 1);
    });
  });

  it("stops on Escape twice while busy, and only arms again after four seconds", async () => {
    await withPage(
      async (page) => {
        await page.getByRole("button", { name: "Start work" }).click();
        const box = page.getByRole("textbox", { name: "Message to the agent" });
        assert.equal(await box.getAttribute("placeholder"), "Write more");
        await box.press("Escape");
        const hint = page.locator(".ui-agent-composer-hint").first();
        assert.equal(await hint.textContent(), "Press Esc again to stop");
        await page.clock.fastForward(4_000);
        assert.equal(await hint.textContent(), "");
        await box.press("Escape");
        assert.equal(await page.evaluate(() => window.__stops), 0);
        assert.equal(await hint.textContent(), "Press Esc again to stop");
        await box.press("Escape");
        assert.equal(await page.evaluate(() => window.__stops), 1);
        assert.equal(await page.locator(".ui-agent-composer").first().getAttribute("data-state"), "ready");
      },
      { clock: true },
    );
  });
});

describe("bubbles", () => {
  it("starts at the end, and keeps the first visible bubble in place when 200 earlier ones arrive", async () => {
    await withPage(async (page) => {
      const box = page.locator(".chat-main");
      await page.locator(".chat-main[data-ready]").waitFor();
      await settle(page);
      const end = await box.evaluate((element) => element.scrollHeight - element.clientHeight - element.scrollTop);
      assert.ok(end <= 2, `${end} px from the end`);
      await box.evaluate((element) => void (element.scrollTop = 0));
      await page.waitForFunction(() => window.__earlier.length === 1);
      await page.getByRole("img", { name: "Loading earlier messages" }).waitFor();
      await box.evaluate((element) => void (element.scrollTop = 30));
      await settle(page);
      const firstVisible = () =>
        box.evaluate((element) => {
          const top = element.getBoundingClientRect().top;
          const entry = [...element.querySelectorAll(".ui-bubbles-entry")]
            .map((each) => ({ each, top: each.getBoundingClientRect().top }))
            .filter(({ top: at }) => at >= top)
            .sort((a, b) => a.top - b.top)[0];
          return { text: entry.each.querySelector(".ui-bubbles-bubble").textContent, top: entry.top };
        });
      const before = await firstVisible();
      await page.evaluate(() => window.__earlier[0]());
      await settle(page);
      const same = await box.evaluate((element, text) => {
        const entry = [...element.querySelectorAll(".ui-bubbles-entry")].find((each) => each.querySelector(".ui-bubbles-bubble").textContent === text);
        return entry ? entry.getBoundingClientRect().top : null;
      }, before.text);
      assert.ok(same !== null, "the bubble is still drawn");
      assert.ok(Math.abs(same - before.top) <= 1, `moved from ${before.top} to ${same}`);
      assert.equal(await page.evaluate(() => window.__loads), 1);
      assert.ok((await page.locator(".ui-bubbles-entry").count()) < 80, "the list is windowed");
    });
  });

  it("offers a retry after a failed load, and stops loading once all are there", async () => {
    await withPage(async (page) => {
      const box = page.locator(".chat-failing");
      await page.locator(".chat-failing[data-ready]").waitFor();
      await box.evaluate((element) => void (element.scrollTop = 0));
      await box.getByText("Earlier messages could not be loaded.").waitFor();
      await box.getByRole("button", { name: "Try again" }).click();
      await box.locator(".ui-bubbles-entry[data-first]").waitFor({ state: "attached" });
      assert.equal(await page.locator(".chat-failing-calls").textContent(), "2");
      await box.evaluate((element) => void (element.scrollTop = 0));
      await nextFrames(page, 4);
      assert.equal(await page.locator(".chat-failing-calls").textContent(), "2");
      assert.equal(await box.locator(".ui-bubbles-earlier").count(), 0);
    });
  });

  for (const [what, check] of [
    ["of 1,500, come back to the bubble they showed once shown again after being hidden", bubblesKeepTheirPlaceWhileHidden],
    ["of 1,500, at their end when hidden, come back at their end with what came meanwhile", bubblesFollowWhatCameWhileHidden],
  ]) {
    it(what, async () => {
      await withPage((page) => check(...checks(page)));
    });
  }

  it("stays at the end when a message is appended there", async () => {
    await withPage(async (page) => {
      const box = page.locator(".chat-main");
      await page.locator(".chat-main[data-ready]").waitFor();
      await page.getByRole("button", { name: "Add a message" }).click();
      await settle(page);
      const end = await box.evaluate((element) => element.scrollHeight - element.clientHeight - element.scrollTop);
      assert.ok(end <= 2, `${end} px from the end`);
      assert.match(await box.locator(".ui-bubbles-entry").last().textContent(), /Message 1060/);
    });
  });
});

describe("chat", () => {
  it("puts a failed message and its file back before what was typed since, and says why", async () => {
    await withPage(async (page) => {
      const chat = page.locator(".chat-chat");
      await chat.locator("input[type=file]").setInputFiles({ name: "plan.txt", mimeType: "text/plain", buffer: Buffer.from("x") });
      await chatBox(page).fill("  first message ");
      await chatBox(page).press("Enter");
      assert.deepEqual(await page.evaluate(() => window.__chatSends), [{ text: "first message", files: ["plan.txt"] }]);
      assert.equal(await chatBox(page).inputValue(), "");
      assert.equal(await chat.getByRole("button", { name: "Remove plan.txt" }).count(), 0);
      await chatBox(page).fill("typed meanwhile");
      await page.evaluate(() => window.__settleSend("The engine is not running."));
      await chat.getByRole("alert").getByText("The engine is not running.").waitFor();
      assert.equal(await chatBox(page).inputValue(), "first message\n\ntyped meanwhile");
      await chat.getByRole("button", { name: "Remove plan.txt" }).waitFor();
    });
  });

  it("draws kit parts while a reply streams in", async () => {
    await withPage(async (page) => {
      const chat = page.locator(".chat-chat");
      await chatBox(page).fill("How is my budget?");
      await chatBox(page).press("Enter");
      await page.evaluate(() => window.__settleSend());
      const draft = chat.locator(".ui-chat-draft");
      await page.evaluate(() => window.__streamStep());
      await page.evaluate(() => window.__streamStep());
      await draft.locator("strong", { hasText: "budget" }).waitFor();
      await page.evaluate(() => window.__streamStep());
      await page.evaluate(() => window.__streamStep());
      await draft.locator(".ui-kit-parts .ui-badge", { hasText: "Pa" }).waitFor();
      assert.equal(await draft.getAttribute("aria-busy"), "true");
      await page.evaluate(() => window.__streamStep());
      await draft.locator(".ui-kit-parts .ui-card").waitFor();
      await page.evaluate(() => window.__streamStep());
      while (await page.evaluate(() => window.__streamStep()));
      await chat.locator(".ui-chat-message:not(.ui-chat-draft) .ui-kit-parts .ui-card").waitFor();
      assert.equal(await chat.locator(".ui-chat-draft").count(), 0);
      assert.match(await chat.locator(".ui-chat-message").last().textContent(), /Anything else\?/);
    });
  });

  it("opens a floating chat with its input focused and keeps its draft while closed", async () => {
    await withPage(async (page) => {
      await page.getByRole("button", { name: "Open the helper" }).click();
      const box = page.locator(".ui-floating-chat textarea");
      await box.waitFor();
      assert.equal(await box.evaluate((element) => element === document.activeElement), true);
      await page.keyboard.type("half a thought");
      await page.keyboard.press("Escape");
      await page.locator(".ui-floating-chat textarea").waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Open the helper" }).click();
      assert.equal(await page.locator(".ui-floating-chat textarea").inputValue(), "half a thought");
    });
  });
});

const checks = (page) => {
  const run = (body) => runIn(page, body);
  const until = async (body) => {
    const end = Date.now() + PATIENCE_MS;
    while (!(await run(body))) {
      if (Date.now() > end) throw new Error(`timed out waiting for: ${body}`);
      await new Promise((done) => setTimeout(done, 100));
    }
  };
  return [run, until, () => settle(page)];
};

describe("the chat's composer", () => {
  it("grows a line at a time from two lines to ten, then scrolls, and shrinks back", async () => {
    await withPage((page) => growsWithItsText(...checks(page)));
  });
});

describe("a conversation of 1,500 turns", () => {
  for (const [what, check] of [
    ["starts at its end, drawing only the turns near it", startsAtTheEnd],
    ["scrolls up to its first turn, keeping the turn in view still", scrollsUpToTheFirstTurn],
    ["follows its end while a reply grows, and stays still away from it", followsTheEndOnly],
    ["brings in earlier turns under a reader's caret or focus, whatever holds it", bringsInEarlierTurnsUnderTheCaret],
    ["comes back to the turn it showed once shown again after being hidden", keepsItsPlaceWhileHidden],
  ]) {
    it(what, async () => {
      await withPage((page) => check(...checks(page)));
    });
  }
});
