import { describe, expect, it } from "vitest";
import type { ModuleState } from "../host";
import { appModules, failingJobsOf, jobBusy, keyTables, offeredParts, providerAmong, translated } from "./app-data";

const say = (key: string) => key;
const module = (id: string, build: Record<string, unknown> | null, extra: Partial<ModuleState> = {}): ModuleState => ({ id, build: build as ModuleState["build"], issues: [], missingConnectors: [], ...extra });

describe("the app context's modules", () => {
  const words: Record<string, Record<string, string>> = { notes: { "actions.add.title": "Lägg till", "palette.today.title": "I dag", "palette.today.args.name": "idag" } };
  const word = (id: string, key: string) => words[id]?.[key];
  const notes = module("notes", {
    name: "Notes",
    actions: { add: { title: { en: "Add", sv: "Lägg" }, palette: true }, tidy: { title: { en: "Tidy", sv: "Städa" } } },
    palette: [
      { id: "today", title: "Today", command: "layout.switch", args: { name: "today", count: 2 } },
      { id: "plain", title: { en: "Plain", sv: "Enkel" }, command: "link.open", icon: "star" },
      { title: "no id", command: "x" },
    ],
    connectors: ["mail"],
  });

  it("translates titles from the payload first, else along the language chain", () => {
    const [entry] = appModules([notes, module("off", null, { off: true })], "sv-SE", word, () => "Notes", []);
    expect(entry.actions).toEqual([
      { function: "add", title: "Lägg till", palette: true },
      { function: "tidy", title: "Städa" },
    ]);
    expect(entry.palette).toEqual([
      { id: "today", title: "I dag", command: "layout.switch", args: { name: "idag", count: 2 } },
      { id: "plain", title: "Enkel", command: "link.open", icon: "star" },
    ]);
    expect(entry.connectors).toEqual(["mail"]);
  });

  it.each([
    ["issues", { issues: [{ file: "a.ts", line: 1, column: 1, message: "x" }] }, [], true],
    ["a missing connector", { missingConnectors: ["mail"] }, [], true],
    ["a failing job", {}, [{ module: "notes", job: "sync", consecutiveFailures: 2, lastOutcome: "failed", lastError: null, lastRunAt: null }], true],
    ["a timed-out job", {}, [{ module: "notes", job: "sync", consecutiveFailures: 0, lastOutcome: "timed_out" }], true],
    ["another module's failing job", {}, [{ module: "clock", job: "tick", consecutiveFailures: 3 }], false],
    ["nothing wrong", {}, [{ module: "notes", job: "sync", consecutiveFailures: 0, lastOutcome: "ok" }], false],
  ])("is troubled with %s", (_name, extra, jobs, troubled) => {
    expect(appModules([module("notes", { views: {} }, extra as Partial<ModuleState>)], "en", () => undefined, () => "", jobs)[0].troubled).toBe(troubled);
  });

  it("reads failing jobs with their defaults", () => {
    expect(failingJobsOf("notes", [{ module: "notes", job: "sync", consecutiveFailures: 1 }, "junk", null])).toEqual([
      { job: "sync", consecutiveFailures: 1, lastOutcome: "", lastError: null, lastRunAt: null },
    ]);
  });

  it("takes a payload word only when it is a text", () => {
    expect(translated(undefined, { en: "Add", sv: "Lägg" }, "sv")).toBe("Lägg");
    expect(translated("Ny", "New", "sv")).toBe("Ny");
    expect(translated(undefined, 3, "sv")).toBe("");
  });
});

describe("offered parts", () => {
  const views = {
    chart: { props: { data: { kind: "value", description: "The points." }, draw: { kind: "code", description: "How to draw." }, inner: { kind: "slot", description: "Inside." } } },
  };
  it("lists parts whose view exists and that are not turned off, describing their props", () => {
    const parts = offeredParts([
      module("charts", { views, parts: { line: { view: "chart", description: "A line", props: ["data", "draw", "inner", "absent"], fixed: { kind: "line" } }, gone: { view: "nowhere" }, hidden: { view: "chart" } }, partsOff: ["hidden"] }),
      module("off", { views, parts: { line: { view: "chart" } } }, { off: true }),
    ]);
    expect(parts).toEqual([
      { type: "charts/line", description: "A line", props: { data: "The points.", draw: "How to draw. (given only by a view's code)" }, shows: { module: "charts", view: "chart" }, fixed: { kind: "line" } },
    ]);
  });
});

describe("key tables", () => {
  const inputs = {
    say,
    modules: [{ id: "notes", keys: { "mod+n": "notes.add" } }],
    layoutName: "main",
    layoutKeys: { "mod+b": { command: "block.toggle", args: { id: "side" } } },
    keysJson: { global: { f6: null, "mod+shift+b": { command: "block.toggle", args: { id: "side" } } }, "mod:notes": { "alt+n": "notes.add" } },
  };

  it("hints the first listed key of a command, the window's without module sections", () => {
    const tables = keyTables(inputs, () => true, say, false);
    expect(tables.window.get('block.toggle {"id":"side"}')).toBe("Ctrl+B");
    expect(tables.window.get("notes.add")).toBe("Ctrl+N");
    expect(tables.window.has("block.next")).toBe(false);
    expect(tables.modules.get("notes")?.get("notes.add")).toBe("Ctrl+N");
    expect([...tables.modules.keys()]).toEqual(["notes"]);
  });

  it("leaves out unavailable bindings from the list and the hints", () => {
    const tables = keyTables(inputs, (action) => action.command !== "notes.add", say, true);
    expect(tables.listed.map((entry) => entry.key)).toEqual(["mod+b", "mod+shift+b", "mod+=", "mod+plus", "mod+-", "mod+0", "ctrl+alt+shift+escape"]);
    expect(tables.window.has("notes.add")).toBe(false);
    expect(tables.window.get("app.recover")).toBe("⌃⌥⇧Esc");
  });
});

describe("providers", () => {
  const providing = (service: string, forkedFrom?: { module: string; view: string }) => ({ provides: [service], ...(forkedFrom ? { forkedFrom } : {}) });
  const app = module("app", { views: { settings: providing("settings"), builder: providing("builder") } });
  const fork = module("mine", { views: { settings: providing("settings", { module: "app", view: "settings" }) } });
  const forkOfFork = module("mine2", { views: { settings: providing("settings", { module: "mine", view: "settings" }) } });
  const buildless = { ...module("loading", null), provides: { chat: ["builder"] } } as ModuleState;

  it.each([
    ["the app's own view when alone", [app], "settings", "app/settings"],
    ["a person's fork over the app's own view, in any order", [app, fork], "settings", "mine/settings"],
    ["the end of a fork chain", [app, forkOfFork, fork], "settings", "mine2/settings"],
    ["the first when every candidate is another's origin", [module("a", { views: { s: providing("settings", { module: "b", view: "s" }) } }), module("b", { views: { s: providing("settings", { module: "a", view: "s" }) } })], "settings", "a/s"],
    ["a module without a build by its provides map", [buildless, app], "builder", "loading/chat"],
    ["no module that is off", [{ ...fork, off: true }, app], "settings", "app/settings"],
    ["nothing for a service nobody provides", [app], "connectors", null],
  ])("%s", (_what, modules, service, shown) => {
    const found = providerAmong(modules as ModuleState[], service);
    expect(found ? `${found.module}/${found.view}` : null).toBe(shown);
  });
});

describe("busy jobs", () => {
  const jobs = [{ module: "notes", job: "sync", status: "running" }, { module: "notes", job: "tidy", status: "queued" }, { module: "notes", job: "old", status: "done" }, "junk"];
  it.each([
    ["sync", true],
    ["tidy", true],
    ["old", false],
    ["none", false],
  ])("%s: %s", (job, busy) => expect(jobBusy(jobs, "notes", job)).toBe(busy));
});
