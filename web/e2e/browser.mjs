// Chromium through playwright-core, with Debian's own build.
import { readFileSync } from "node:fs";
import { chromium } from "playwright-core";
import { PATIENCE_MS } from "./patience.mjs";
import { untilSettled } from "./settled.mjs";

export { PATIENCE_MS };

export const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];
const standIn = readFileSync(new URL("./stand-in-bridge.js", import.meta.url), "utf8");

export async function launch() {
  return chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true, timeout: 2 * PATIENCE_MS });
}

/** Runs a script body in the page as it stands (the release policy forbids the page's own evaluation of text). */
export const runIn = (page, body) => page.evaluate(`(() => { ${body} })()`);

/** Waits until the page is at rest (settled.mjs) before its colours, boxes or pixels are read. */
export const settle = (page, options) => untilSettled((body) => runIn(page, body), options);

/** A locator's box in the viewport, read once the page is at rest. */
export async function boxOf(locator) {
  await settle(locator.page());
  return locator.boundingBox();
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
