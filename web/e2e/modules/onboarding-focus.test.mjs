// The onboarding dialog keeps the keyboard: Tab and Shift+Tab go round its own controls on every
// step shown here, never stopping on the page's body or on what the dialog covers.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { launch, openPage } from "../browser.mjs";
import { FOCUSED } from "../kit-checks.mjs";
import { serve } from "../serve.mjs";
import { builderModule, newAppLayout as layout, prepare } from "./fixtures.mjs";

const dist = fileURLToPath(new URL("../../dist", import.meta.url));
let browser;
let app;

before(async () => {
  browser = await launch();
  app = await serve(dist);
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

describe("the onboarding dialog", () => {
  it("keeps Tab and Shift+Tab among its own controls, step after step", async () => {
    const opened = await openPage(browser, app.url);
    try {
      await opened.page.addInitScript(prepare, { modules: [builderModule], layout, callAnswers: { "agents.setExperience": null } });
      await opened.page.addInitScript(() => {
        window.__standIn.answers["builder.subscribe"] = { underConstruction: [], built: false };
      });
      await opened.page.reload();
      const page = opened.page;
      await page.locator(".ui-welcome.ui-welcome-reveal").getByRole("button", { name: "Start building" }).click();
      await page.locator(".onboarding").waitFor();
      for (const step of ["1 of 5", "2 of 5"]) {
        await page.waitForFunction((shown) => document.querySelector(".onboarding-progress")?.textContent === shown, step);
        for (const key of ["Tab", "Shift+Tab"]) {
          const seen = [];
          for (let press = 0; press < 12; press++) {
            await page.keyboard.press(key);
            seen.push(await page.evaluate(`(() => { ${FOCUSED} })()`));
          }
          assert.deepEqual(seen.filter((where) => !where.startsWith("dialog: ")), [], `${step}, ${key}: ${seen.join(", ")}`);
        }
        if (step === "1 of 5") await page.getByRole("button", { name: "Continue" }).click();
      }
      assert.deepEqual((await opened.problems()).filter((text) => !text.includes("refused")), []);
    } finally {
      await opened.close();
    }
  });
});
