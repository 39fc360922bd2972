import { describe, expect, it } from "vitest";
import type { ModuleState } from "../host";
import { LoadTracker } from "../host/load-tracker";
import type { Layout } from "../layout-format/format";
import { layoutLoaded, sidebarMoves, startingRecord, usedViews } from "./start-data";

const module = (id: string, build: ModuleState["build"], issues: ModuleState["issues"] = []): ModuleState => ({ id, build, issues });
const layout: Layout = {
  starting: { module: "notes", view: "today" },
  root: { id: "root", type: "row", children: [{ id: "side", type: "block", content: { module: "list", view: "all" } }] },
  floating: [],
};

describe("start data", () => {
  it.each([
    ["no modules known", [], false],
    ["a used module still loading", [module("notes", { views: {} }), module("list", null)], false],
    ["a used module with issues and no build", [module("notes", { views: {} }), module("list", null, [{ file: "a", line: 1, column: 1, message: "x" }])], true],
    ["an unused module loading", [module("notes", { views: {} }), module("list", { views: {} }), module("other", null)], true],
  ])("layout loaded with %s", (_name, modules, loaded) => {
    expect(layoutLoaded(layout, modules as ModuleState[])).toBe(loaded);
  });

  it("keeps the starting view only up to 262,144 characters of code and style", () => {
    const withCode = (code: string, css?: string) => [module("notes", { views: { today: { hash: "h1", code, css } } })];
    expect(startingRecord(layout, withCode("x".repeat(262_000), "y".repeat(144)))).toEqual({ module: "notes", view: "today", hash: "h1", code: "x".repeat(262_000), css: "y".repeat(144) });
    expect(startingRecord(layout, withCode("x".repeat(262_000), "y".repeat(145)))).toBeNull();
    expect(startingRecord(layout, [module("notes", { views: {} })])).toBeNull();
    expect(startingRecord({ ...layout, starting: undefined }, withCode("x"))).toBeNull();
  });

  it("asks early for the views of the modules the layout's modules use, through their uses, each once", () => {
    const view = (code: string) => ({ hash: `h-${code}`, code });
    // The layout shows "list", which uses "notes" (and an off, a loading and a missing module);
    // "notes" uses "clock" and "weather", and "clock" uses "weather" and "list" again.
    const modules = [
      module("list", { views: { all: view("l") }, uses: ["notes", "maps", "loading", "gone"] }),
      module("notes", { views: { all: view("n") }, uses: ["clock", "weather"] }),
      module("clock", { views: { face: view("c"), big: view("cb") }, uses: ["weather", "list"] }),
      module("weather", { views: { sky: view("w"), wip: { hash: "x" } } }),
      { ...module("maps", { views: { map: view("m") } }), off: true },
      module("loading", null),
      module("far", { views: { away: view("f") } }),
    ];
    const asked = usedViews({ ...layout, starting: undefined }, modules).map((entry) => `${entry.module}/${entry.view}`);
    expect(asked.sort()).toEqual(["clock/big", "clock/face", "notes/all", "weather/sky"]);
  });

  it("moves the old sidebar size into every sidebar block that sits in a row and is not yet resizable", () => {
    const sidebar = { module: "sidebar", view: "sidebar" };
    const layouts: Record<string, Layout> = {
      main: { root: { id: "r", type: "row", children: [{ id: "bar", type: "block", content: sidebar }, { id: "t", type: "block", content: { target: true } }] } },
      kept: { root: { id: "r", type: "row", children: [{ id: "bar", type: "block", resizable: false, content: sidebar }] } },
      tall: { root: { id: "c", type: "column", children: [{ id: "bar", type: "block", content: sidebar }] } },
    };
    const stored = (values: Record<string, unknown>) => (key: string) => values[key];
    expect(sidebarMoves(layouts, stored({ "sidebar.width": 300, "sidebar.collapsed": true }))).toEqual([{ layout: "main", block: "bar", width: 300, min: 160, max: 360, folded: true }]);
    expect(sidebarMoves(layouts, stored({ "sidebar.width": "wide" }))).toEqual([{ layout: "main", block: "bar", width: 220, min: 160, max: 360, folded: false }]);
  });
});

describe("the load tracker", () => {
  function stepper() {
    const steps: Array<() => void> = [];
    return { settle: () => new Promise<void>((resolve) => steps.push(resolve)), step: async () => { steps.shift()?.(); await new Promise((resolve) => setTimeout(resolve, 0)); }, waiting: () => steps.length };
  }

  it("settles once no call is pending and none started or ended during a settle step", async () => {
    const { settle, step, waiting } = stepper();
    const tracker = new LoadTracker(settle);
    let answer: () => void = () => undefined;
    void tracker.waitFor(new Promise<void>((resolve) => (answer = resolve)));
    let settled = false;
    void tracker.settled().then(() => (settled = true));
    await step();
    expect(waiting()).toBe(0);
    answer();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(waiting()).toBe(1);
    void tracker.waitFor(Promise.resolve());
    await step();
    expect(settled).toBe(false);
    await step();
    expect(settled).toBe(true);
  });

  it("waits for view loads before the last settle step of codeDrawn", async () => {
    const { settle, step, waiting } = stepper();
    const tracker = new LoadTracker(settle);
    let loaded: () => void = () => undefined;
    const load = tracker.loader(() => new Promise((resolve) => (loaded = () => resolve(() => null))));
    void load("code", "k", console);
    let drawn = false;
    void tracker.codeDrawn().then(() => (drawn = true));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(waiting()).toBe(0);
    loaded();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(waiting()).toBe(1);
    await step();
    expect(drawn).toBe(true);
  });
});
