// A new app in the built page: the welcome, the five-step onboarding to a connected agent (and its
// failure path, which keeps the typed key), and the agent connection that `agent.connect` opens.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { launch, openPage, settle } from "../browser.mjs";
import { serve } from "../serve.mjs";
import { builderModule, newAppLayout as layout, prepare } from "./fixtures.mjs";

const dist = fileURLToPath(new URL("../../dist", import.meta.url));
const shots = fileURLToPath(new URL("../../test-results/", import.meta.url));
let browser;
let app;

before(async () => {
  browser = await launch();
  app = await serve(dist);
  mkdirSync(shots, { recursive: true });
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

async function withNewApp(run, { colorScheme = "dark" } = {}) {
  const opened = await openPage(browser, app.url, { colorScheme });
  await opened.page.addInitScript(prepare, { modules: [builderModule], layout, callAnswers: { "agents.setExperience": null, "agents.connect": { connected: true }, "language.choose": null } });
  await opened.page.addInitScript((scheme) => {
    window.__standIn.answers["builder.subscribe"] = { underConstruction: [], built: false };
    window.__standIn.answers["themes.subscribe"].choice = scheme === "light" ? "day" : "night";
  }, colorScheme);
  await opened.page.reload();
  try {
    await run(opened.page);
    const problems = (await opened.problems()).filter((text) => !text.includes("refused"));
    assert.deepEqual(problems, []);
  } finally {
    await opened.close();
  }
}

const calls = (page, method) =>
  page.evaluate((name) => window.__standIn.calls.filter((call) => call.cmd === "engine_call" && call.args.method === name).map((call) => call.args.params), method);
const progress = (page) => page.locator(".onboarding-progress").textContent();

describe("a new app", () => {
  it("welcomes, then onboards from the welcome to a connected agent", async () => {
    await withNewApp(async (page) => {
      const welcome = page.locator('[data-block="main"] .ui-welcome.ui-welcome-reveal');
      await welcome.waitFor();
      assert.equal(await welcome.locator("h1").textContent(), "Welcome to your app!");
      assert.deepEqual(await welcome.locator("em").allTextContents(), ["your", "your", "you're"]);
      await settle(page);
      await page.screenshot({ path: `${shots}welcome-dark.png` });
      await welcome.getByRole("button", { name: "Start building" }).click();

      await page.locator(".onboarding").waitFor();
      assert.equal(await progress(page), "1 of 5");
      assert.equal(await page.locator(".onboarding-title").textContent(), "Your own app, built by your own agent");
      await page.waitForFunction(() => document.activeElement?.textContent === "Continue");
      await settle(page);
      await page.screenshot({ path: `${shots}onboarding-dark.png` });
      await page.getByRole("button", { name: "Continue" }).click();

      assert.equal(await progress(page), "2 of 5");
      // Escape goes back a step, then on again.
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => document.querySelector(".onboarding-progress")?.textContent === "1 of 5");
      await page.getByRole("button", { name: "Continue" }).click();
      const scales = page.locator(".ui-scale");
      await scales.nth(0).locator(".ui-scale-step").nth(3).click();
      await scales.nth(1).locator(".ui-scale-step").nth(0).click();
      assert.match(await page.locator(".onboarding-window-asks").textContent(), /walk you through connecting it/);
      await page.getByRole("button", { name: "Continue" }).click();
      await page.waitForFunction(() => document.querySelector(".onboarding-progress")?.textContent === "3 of 5");
      assert.deepEqual(await calls(page, "agents.setExperience"), [{ aiAgents: 4, programming: 1 }]);
      await page.getByRole("button", { name: "Skip for now" }).click();

      assert.equal(await progress(page), "4 of 5");
      await settle(page);
      await page.screenshot({ path: `${shots}onboarding-connect-dark.png` });
      // The intro stands apart from the providers' form, as the step's parts do.
      const apart = await page.evaluate(() => {
        const intro = document.querySelector(".onboarding-connect > p").getBoundingClientRect();
        const form = document.querySelector(".onboarding-connect > .onboarding-form").getBoundingClientRect();
        return form.top - intro.bottom;
      });
      assert.equal(apart, 16);
      assert.equal(await page.locator('[role="option"][aria-selected="true"]').textContent().then((text) => text.startsWith("Claude")), true);
      // A refused key keeps the step, the message and the typed key.
      await page.evaluate(() => window.__refuse.add("agents.connect"));
      await page.getByLabel("Anthropic API key").fill("sk-typed");
      await page.getByRole("button", { name: "Connect" }).click();
      await page.locator('.onboarding-form [role="alert"]').getByText("refused").waitFor();
      assert.equal(await page.getByLabel("Anthropic API key").inputValue(), "sk-typed");
      assert.equal(await progress(page), "4 of 5");
      // Another choice clears the key and the message; Claude Code takes no key.
      await page.locator('[role="option"]').filter({ hasText: "Claude Code" }).click();
      assert.equal(await page.locator('.onboarding-form [role="alert"]').count(), 0);
      assert.equal(await page.locator('input[type="password"]').count(), 0);
      await page.evaluate(() => window.__refuse.delete("agents.connect"));
      await page.getByRole("button", { name: "Connect" }).click();
      await page.getByText("You're connected").first().waitFor();
      assert.equal(await progress(page), "5 of 5");
      const connects = await calls(page, "agents.connect");
      assert.deepEqual(connects.at(-1), { provider: "claude-code" });
      assert.deepEqual(connects[0], { provider: "claude", key: "sk-typed" });
      await page.getByRole("button", { name: "Open the builder" }).click();
      await page.locator(".onboarding").waitFor({ state: "detached" });
      // The builder block shows.
      await page.waitForFunction(() => window.__standIn.state().hiddenBlocks.build === false);
      await page.locator('[data-block="build"] article.module[data-module="builder"]').waitFor({ state: "attached" });
    });
  });

  it("ends the onboarding with Escape on its first step, and connects from agent.connect", async () => {
    await withNewApp(
      async (page) => {
        await page.locator(".ui-welcome").waitFor();
        await settle(page);
        await page.screenshot({ path: `${shots}welcome-light.png` });
        await page.getByRole("button", { name: "Start building" }).click();
        await page.locator(".onboarding").waitFor();
        await settle(page);
        await page.screenshot({ path: `${shots}onboarding-light.png` });
        await page.keyboard.press("Escape");
        await page.locator(".onboarding").waitFor({ state: "detached" });

        // The window role's command opens the connection on its own, without the steps.
        await page.waitForFunction(() => window.__standIn.calls.some((call) => call.cmd === "engine_subscribe" && call.args.method === "shell.attach"));
        await page.evaluate(() => window.__standIn.push("shell.attach", { kind: "command", id: 1, command: "agent.connect", args: {} }));
        await page.locator(".onboarding").waitFor();
        assert.equal(await page.locator(".onboarding-progress").count(), 0);
        assert.equal(await page.locator(".onboarding-title").textContent(), "Connect your agent");
        await page.getByLabel("Anthropic API key").fill("sk-good");
        await page.getByRole("button", { name: "Connect" }).click();
        await page.locator(".onboarding").waitFor({ state: "detached" });
        assert.deepEqual((await calls(page, "agents.connect")).at(-1), { provider: "claude", key: "sk-good" });
      },
      { colorScheme: "light" },
    );
  });
});
