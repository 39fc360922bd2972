// Chromium through playwright-core, with Debian's own build.
import { readFileSync } from "node:fs";
import { chromium } from "playwright-core";
import { PATIENCE_MS } from "./patience.mjs";

export { PATIENCE_MS };

export const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];
const standIn = readFileSync(new URL("./stand-in-bridge.js", import.meta.url), "utf8");

export async function launch() {
  return chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true, timeout: 2 * PATIENCE_MS });
}

/** A page with the stand-in bridge injected before any page script, collecting console errors. */
export async function openPage(browser, url, { colorScheme = "dark" } = {}) {
  const context = await browser.newContext({ colorScheme, viewport: { width: 1100, height: 720 } });
  context.setDefaultTimeout(PATIENCE_MS);
  context.setDefaultNavigationTimeout(PATIENCE_MS);
  await context.addInitScript({ content: standIn });
  const page = await context.newPage();
  const problems = [];
  // Failed loads are told by their responses; the browser's own favicon request is no page fault.
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) problems.push(`console: ${message.text()}`);
  });
  page.on("response", (response) => {
    if (response.status() >= 400 && !response.url().endsWith("/favicon.ico")) problems.push(`load: ${response.status()} ${response.url()}`);
  });
  page.on("pageerror", (error) => problems.push(`page: ${error.message}`));
  await page.goto(url);
  return {
    page,
    async problems() {
      const inPage = await page.evaluate(() => window.__problems ?? []).catch(() => []);
      return [...problems, ...inPage];
    },
    close: () => context.close(),
  };
}
