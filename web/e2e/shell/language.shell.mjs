// The person's language in the real shell: the demo under a Swedish, an English and an Arabic
// desktop. The page's words, the document's language, the clock and the shell's menus all speak
// the language whose words are shown.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { eventually, missing, startShell } from "./shell.mjs";

const busTool = fileURLToPath(new URL("../../../tests/gui/desktop_bus.py", import.meta.url));
const WIDGETS = fileURLToPath(new URL("./atspi-widgets.py", import.meta.url));
const APP = ["se.quellmark.tovraapp", "/se/quellmark/tovraapp/menus/menubar"];
// The system's Python has the D-Bus bindings; a version manager's first on PATH may not.
const PYTHON = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";

/** The shell's own widgets with their places on the screen, as a screen reader finds them. */
function widgetsOf(pid) {
  return new Promise((resolve, reject) =>
    execFile(PYTHON, [WIDGETS, String(pid)], (error, stdout) => (error ? reject(error) : resolve(JSON.parse(stdout)))),
  );
}

function bus(...args) {
  return new Promise((resolve, reject) =>
    execFile(PYTHON, [busTool, ...args], (error, stdout) => (error ? reject(error) : resolve(JSON.parse(stdout)))),
  );
}

// Every label of the exported app menu, in order.
function labelsOf(menu, out = []) {
  for (const item of Array.isArray(menu) ? menu : []) {
    if (typeof item.label === "string" && item.label) out.push(item.label);
    if (item.section) labelsOf(item.section, out);
    if (item.submenu) labelsOf(item.submenu, out);
  }
  return out;
}

/** A status-notifier watcher double, so the shell's menu-bar item shows its menu on the bus. */
async function startWatcher(folder) {
  const record = join(folder, "watcher.jsonl");
  const watcher = spawn(PYTHON, [busTool, "watcher", record], { stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((resolve, reject) => {
    watcher.stdout.on("data", (chunk) => String(chunk).includes("ready") && resolve());
    watcher.once("exit", (code) => reject(new Error(`the watcher double ended: ${code}`)));
  });
  return {
    async trayLabels() {
      const lines = existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : [];
      if (!lines.length) return null;
      const { sender, path } = JSON.parse(lines.at(-1));
      return (await bus("layout", sender, path)).lines.filter((line) => !line.separator).map((line) => line.label);
    },
    stop: () =>
      new Promise((resolve) => {
        if (watcher.exitCode !== null) return resolve();
        watcher.once("exit", resolve);
        watcher.kill("SIGTERM");
      }),
  };
}

const ENGLISH_WINDOW = {
  show: "Show",
  quit: "Quit Tovra",
  closeWindow: "Close Window",
  didNotWork: "{label} did not work",
  couldNotOpen: "Could not open {label}",
  settings: "Settings…",
  builder: "Builder",
  troubleshoot: "Troubleshoot",
  bundledSettings: "Open Settings without my changes",
  bundledBuilder: "Open Builder without my changes",
  recover: "Bring back the app's shortcuts and layout",
};

// The demo's today view: its heading (a word of the engine's copy) and its clock (the kit's timeOf).
const SHOWN = `
  const today = document.querySelector('[data-block="main"] article.module[data-view="today"]');
  const clock = today?.querySelector('.slot[data-slot="clock/face"] .clock-face')?.textContent;
  if (!today || !clock || document.querySelector(".shell-loader")) return null;
  return { lang: document.documentElement.lang, heading: today.querySelector("h1").textContent, clock };`;

const DESKTOPS = [
  {
    lang: "sv_SE.UTF-8",
    document: "sv",
    heading: "I dag",
    clock: /^\d\d:\d\d$/,
    tray: ["Visa", "Avsluta Tovra"],
    menu: ["Inställningar…", "Byggaren", "Felsök", "Stäng fönster"],
  },
  {
    lang: "en_US.UTF-8",
    document: "en",
    heading: "Today",
    clock: /^\d\d:\d\d[\s\u202f](AM|PM)$/,
    tray: ["Show", "Quit Tovra"],
    menu: ["Settings…", "Builder", "Troubleshoot", "Close Window"],
  },
  {
    // No words in Arabic: English words, so English digits and AM/PM, on the computer's 12-hour clock.
    lang: "ar_EG.UTF-8",
    document: "en",
    heading: "Today",
    clock: /^\d\d:\d\d[\s\u202f](AM|PM)$/,
    tray: ["Show", "Quit Tovra"],
    menu: ["Settings…", "Builder", "Troubleshoot", "Close Window"],
  },
];

for (const desktop of DESKTOPS) {
  describe(`the demo on a ${desktop.lang} desktop`, { skip: missing }, () => {
    let running;
    let watcher;
    let folder;
    before(async () => {
      const locales = await new Promise((resolve) => execFile("locale", ["-a"], (_, stdout) => resolve(String(stdout).toLowerCase())));
      assert.ok(locales.includes(desktop.lang.toLowerCase().replace("utf-8", "utf8")), `the ${desktop.lang} locale (scripts/setup makes it)`);
      folder = mkdtempSync("/tmp/tlanguage-");
      watcher = await startWatcher(folder);
      running = await startShell(undefined, { env: { LANG: desktop.lang, LANGUAGE: "", LC_ALL: "", LC_MESSAGES: "", LC_TIME: "" } });
    });
    after(async () => {
      await running?.stop();
      await watcher?.stop();
      if (folder) rmSync(folder, { recursive: true, force: true });
    });

    it("shows the words, the document's language and the clock in the language of the words", async () => {
      const shown = await eventually(async () => {
        const now = await running.control.eval(SHOWN);
        return now?.heading === desktop.heading && now;
      }, `the demo's today view in ${desktop.lang}`);
      assert.equal(shown.lang, desktop.document);
      assert.match(shown.clock, desktop.clock);
      if (process.env.TOVRA_SHELL_SHOTS) await running.shot(join(running.folder, `language-${desktop.lang}.png`));
    });

    it("names the app menu's and the menu-bar item's lines in the same language", async () => {
      await eventually(async () => {
        const labels = labelsOf(await bus("gtk-menus", ...APP));
        return desktop.menu.every((label) => labels.includes(label));
      }, `the app menu in ${desktop.lang}`);
      await eventually(async () => JSON.stringify(await watcher.trayLabels()) === JSON.stringify(desktop.tray), `the menu-bar menu in ${desktop.lang}`);
    });

    it("lays out its own header bar as its words read: the menu button at the end of English and Swedish", async () => {
      const { pid } = await running.control.request({ op: "state" });
      const { frame, button } = await eventually(async () => {
        const all = await widgetsOf(pid);
        const frame = all.find((each) => each.role === "frame" && each.name === "The Tovra App" && each.width > 0);
        const button = all.find((each) => each.window === "The Tovra App" && each.name === "Tovra" && /button/.test(each.role) && each.width > 0);
        return frame && button ? { frame, button } : null;
      }, "the main window's header bar");
      // Left to right: the menu button is on the window's right half, where the words end.
      assert.ok(button.x > frame.x + frame.width / 2, `the menu button at ${button.x} in a window from ${frame.x}, ${frame.width} wide`);
      if (process.env.TOVRA_SHELL_SHOTS) {
        assert.equal((await running.control.request({ op: "key", accel: "F10" })).ok, true);
        await eventually(async () => (await widgetsOf(pid)).some((each) => each.role === "menu item" && each.width > 0), "the app menu open");
        await running.shot(join(running.folder, `language-menu-${desktop.lang}.png`));
        assert.equal((await running.control.request({ op: "key", accel: "Escape" })).ok, true);
      }
    });

    if (desktop.document === "sv") {
      it("follows a change of language: the document, the clock's words and the menus", async () => {
        await running.engine({
          push: {
            method: "language.subscribe",
            params: { language: "en", chosen: "en", system: "sv-SE", copy: { app: { en: { "engine.demo.today": "Today" } }, modules: {} }, window: ENGLISH_WINDOW },
          },
        });
        await eventually(async () => {
          const now = await running.control.eval(SHOWN);
          return now?.lang === "en" && now.heading === "Today";
        }, "the document in English");
        await eventually(async () => JSON.stringify(await watcher.trayLabels()) === JSON.stringify(["Show", "Quit Tovra"]), "the menu-bar menu in English");
        await eventually(async () => labelsOf(await bus("gtk-menus", ...APP)).includes("Close Window"), "the app menu in English");
        // The clock keeps the computer's 24-hour setting.
        assert.match((await running.control.eval(SHOWN)).clock, /^\d\d:\d\d$/);
      });
    }
  });
}
