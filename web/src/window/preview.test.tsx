import { act, cleanup, render } from "@testing-library/react";
import { createElement, useEffect } from "react";
import { useViewWatch } from "../kit/contexts";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, settle } from "../test/fake-bridge";
import { EngineTransport } from "../transport";
import { startWords } from "../words";
import { useApp, useShared } from "../sdk/contexts";
import { clickAt, findAtPoint, findByLabel, normalLabel, readPreviewRequest, restAt, type PreviewRequest, type Sight } from "./preview-rules";
import { runPreview, sleep, type RunWorld } from "./preview-run";
import { PreviewWindow } from "./preview";
import { windowStorage } from "./main-window";

const REQUEST = { module: "notes", view: "list", clicks: [], point: null, times: [], textSize: null, runMs: 0 };

describe("the preview request", () => {
  it("is read when it has the request's shape, with missing lists and numbers as none", () => {
    expect(readPreviewRequest({ module: "notes", view: "list" })).toEqual(REQUEST);
    expect(readPreviewRequest({ ...REQUEST, props: { id: "1" }, shared: { a: 1 }, clicks: [{ text: "Add" }, { x: 3, y: 4 }], point: { x: 1, y: 2 }, times: [0, 500], textSize: 1.5, runMs: 200 })).toEqual({
      ...REQUEST,
      props: { id: "1" },
      shared: { a: 1 },
      clicks: [{ text: "Add" }, { x: 3, y: 4 }],
      point: { x: 1, y: 2 },
      times: [0, 500],
      textSize: 1.5,
      runMs: 200,
    });
  });

  it.each([
    [null, "view"],
    [{ view: "list" }, "module"],
    [{ module: "notes", view: 3 }, "view"],
    [{ ...REQUEST, props: [1] }, "props"],
    [{ ...REQUEST, clicks: [{ x: "1", y: 2 }] }, "clicks"],
    [{ ...REQUEST, clicks: {} }, "clicks"],
    [{ ...REQUEST, point: { x: 1 } }, "point"],
    [{ ...REQUEST, times: [0, -1] }, "times"],
    [{ ...REQUEST, times: [Infinity] }, "times"],
    [{ ...REQUEST, textSize: 0 }, "textSize"],
    [{ ...REQUEST, runMs: -5 }, "runMs"],
  ])("%j is refused naming its %s", (value, field) => {
    expect(() => readPreviewRequest(value)).toThrow(`The preview request has no readable ${field}.`);
  });

  it("labels compare as composed, lower-case text with one blank between words", () => {
    expect(normalLabel("  Cafe\u0301\n\t  MENU ")).toBe("café menu");
  });
});

/** A jsdom page has no layout: each element's box comes from its data-box attribute. */
function boxSight(hits: Record<string, Element | null> = {}): Sight {
  const box = (element: Element) => (element.getAttribute("data-box") ?? "0,0,10,10").split(",").map(Number);
  return {
    visible: (element) => !element.closest("[hidden]"),
    centre: (element) => {
      const [x, y, w, h] = box(element);
      return { x: x + w / 2, y: y + h / 2 };
    },
    at: (point) => (`${point.x},${point.y}` in hits ? hits[`${point.x},${point.y}`] : null),
  };
}

describe("finding what to click", () => {
  afterEach(() => void (document.body.innerHTML = ""));

  it("takes a label on an inner span to its enclosing button, and an aria-label before text", () => {
    document.body.innerHTML = `<div><button id="save"><span>Save  now</span></button><a href="#" id="x" aria-label="Close">✕</a></div>`;
    expect(findByLabel(document.body, " save NOW ", boxSight())).toEqual({ element: document.getElementById("save"), at: { x: 5, y: 5 } });
    expect(findByLabel(document.body, "close", boxSight())).toMatchObject({ element: document.getElementById("x") });
  });

  it("gives the problems for none and for more than one, with the text only trimmed", () => {
    document.body.innerHTML = `<button>Add</button><button data-box="20,0,10,10">Add</button><div hidden><button>Hidden</button></div><p>Plain</p>`;
    expect(findByLabel(document.body, " Add ", boxSight())).toEqual({ problem: '2 things to click say "Add": click one at x,y instead.' });
    expect(findByLabel(document.body, "Hidden", boxSight())).toEqual({ problem: 'Nothing to click says "Hidden".' });
    expect(findByLabel(document.body, "Plain", boxSight())).toEqual({ problem: 'Nothing to click says "Plain".' });
  });

  it("keeps only candidates the hit test reaches, and the innermost of nested ones", () => {
    document.body.innerHTML = `<div role="button" id="outer" data-box="0,0,100,100"><button id="inner" data-box="0,0,10,10">Go</button><span>Go</span></div><button id="under" data-box="200,0,10,10">Go</button><p id="cover"></p>`;
    const cover = document.getElementById("cover");
    // The outer control's centre reaches it; the lower button is covered by something else.
    const sight = boxSight({ "50,50": document.getElementById("outer"), "5,5": null, "205,5": cover });
    // Both "Go" texts lead into the outer control; the inner button is inside it, so it wins.
    expect(findByLabel(document.body, "Go", sight)).toMatchObject({ element: document.getElementById("inner") });
  });

  it("divides a point by the text size, and names the point as asked when nothing is there", () => {
    document.body.innerHTML = `<button id="b">B</button>`;
    const button = document.getElementById("b");
    expect(findAtPoint({ x: 300, y: 150 }, 1.5, boxSight({ "200,100": button }))).toEqual({ element: button, at: { x: 200, y: 100 } });
    expect(findAtPoint({ x: 5000, y: 10 }, 1, boxSight())).toEqual({ problem: "Nothing is at 5000,10: the view is smaller than that." });
  });

  it("clicks and rests with the browser's events in order, bubbling, at the point", () => {
    document.body.innerHTML = `<div id="wrap"><button id="b">B</button></div>`;
    const seen: string[] = [];
    const wrap = document.getElementById("wrap")!;
    for (const type of ["pointerdown", "mousedown", "focusin", "pointerup", "mouseup", "click", "pointerover", "pointerenter", "pointermove", "mouseover", "mouseenter", "mousemove"]) {
      wrap.addEventListener(type, (event) => seen.push(`${type}${"clientX" in event ? `@${(event as MouseEvent).clientX},${(event as MouseEvent).clientY}` : ""}`));
    }
    const button = document.getElementById("b")!;
    clickAt(button, { x: 7, y: 8 });
    expect(seen).toEqual(["pointerdown@7,8", "mousedown@7,8", "focusin", "pointerup@7,8", "mouseup@7,8", "click@7,8"]);
    expect(document.activeElement).toBe(button);
    seen.length = 0;
    restAt(button, { x: 1, y: 2 });
    expect(seen).toEqual(["pointerover@1,2", "pointerenter@1,2", "pointermove@1,2", "mouseover@1,2", "mouseenter@1,2", "mousemove@1,2"]);
  });
});

/** A run's world on a fake clock; each wait is logged with the time it started. */
function fakeWorld(overrides: Partial<RunWorld> = {}) {
  const log: string[] = [];
  const note = (what: string) => log.push(`${Date.now()} ${what}`);
  const world: RunWorld = {
    now: () => Date.now(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    settled: async () => void note("settled"),
    codeDrawn: async () => void note("codeDrawn"),
    animations: async (limit) => void note(`animations ${limit}`),
    click: (click) => void note(`click ${JSON.stringify(click)}`),
    rest: (point) => void note(`rest ${point.x},${point.y}`),
    at: async (index, takenMs) => void note(`at ${index} ${takenMs}`),
    live: () => true,
    ...overrides,
  };
  return { world, log };
}

describe("a preview's run", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => vi.useRealTimers());

  const run = async (request: Partial<PreviewRequest>, world: RunWorld) => {
    const done = runPreview({ ...REQUEST, ...request }, world);
    await vi.runAllTimersAsync();
    return done;
  };

  it("with only times waits for the code, tells each moment in order, then settles and runs on", async () => {
    const { world, log } = fakeWorld();
    expect(await run({ times: [0, 500], runMs: 300 }, world)).toEqual({ drawn: true });
    expect(log).toEqual(["0 codeDrawn", "0 at 0 0", "500 at 1 500", "500 settled"]);
    expect(Date.now()).toBe(800);
  });

  it("waits for each step before the next: a click settles and its animations end, a point rests 800 ms", async () => {
    const { world, log } = fakeWorld();
    expect(await run({ clicks: [{ text: "A" }, { x: 1, y: 2 }], point: { x: 3, y: 4 }, times: [100] }, world)).toEqual({ drawn: true });
    expect(log).toEqual([
      "0 settled",
      '0 click {"text":"A"}',
      "0 settled",
      "0 animations 800",
      '0 click {"x":1,"y":2}',
      "0 settled",
      "0 animations 800",
      "0 rest 3,4",
      "100 at 0 100",
      "900 settled",
      "900 settled",
    ]);
  });

  it("stops at a step's problem without telling any moment", async () => {
    const { world, log } = fakeWorld({ click: () => 'Nothing to click says "B".' });
    expect(await run({ clicks: [{ text: "B" }], times: [0] }, world)).toEqual({ problem: 'Nothing to click says "B".' });
    expect(log.some((line) => line.includes(" at "))).toBe(false);
  });

  it("reports a failed moment as its problem, and a run whose inputs changed not at all", async () => {
    const failing = fakeWorld({ at: () => Promise.reject(new Error("The engine is busy.")) });
    expect(await run({ times: [0, 10] }, failing.world)).toEqual({ problem: "The engine is busy." });
    let live = true;
    const changed = fakeWorld({ live: () => live, codeDrawn: async () => void (live = false) });
    expect(await run({ times: [0] }, changed.world)).toBeNull();
    expect(changed.log).toEqual([]);
  });

  it("waits longer than the platform's longest timer without ending early", async () => {
    let done = false;
    void sleep(3_000_000_000).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(2_999_999_000);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(done).toBe(true);
  });
});

const VIEW = `export default function () {}`;

function previewBridge(modules: unknown[], extra: Record<string, unknown> = {}) {
  const bridge = new FakeBridge(true);
  const answers: Record<string, unknown> = {
    "modules.subscribe": { modules },
    "themes.subscribe": { themes: { day: { appearance: "light", colors: {}, tokens: {}, css: "" } }, problems: {}, choice: "day", choiceProblem: null },
    "layouts.subscribe": { layouts: {}, problems: {} },
    "language.subscribe": { language: "en", chosen: null, system: "en", copy: { app: {}, modules: {} } },
    "jobs.subscribe": { jobs: [], runs: [] },
  };
  let id = 1;
  bridge.handlers.engine_subscribe = (args) => ({ id: id++, result: answers[args.method as string] ?? null, took: null });
  bridge.handlers.engine_call = (args) => {
    if (args.method === "version") return { result: "1.2.3", took: null };
    if (args.method === "shell.preview") return { result: { ...REQUEST, shared: { mood: "bright" }, ...extra }, took: null };
    return { result: null, took: null };
  };
  bridge.handlers.window_state_read = () => ({ openLinks: {}, lastLinks: {}, layout: null, hiddenBlocks: { side: true }, shared: { mood: "dull", textSize: 1.5 }, setAside: {} });
  return bridge;
}

const calls = (bridge: FakeBridge, method: string) => bridge.commands("engine_call").filter((args) => args.method === method).map((args) => args.params);

describe("the preview window", () => {
  beforeEach(() => startWords());
  afterEach(cleanup);

  const show = (bridge: FakeBridge, load = vi.fn(async () => () => null)) => {
    const transport = new EngineTransport(bridge);
    render(<PreviewWindow number={4} transport={transport} load={load} runAction={async () => null} storage={windowStorage(transport)} retryMs={10} />);
    return load;
  };

  it("reports a module that is turned off with its words, draws nothing and tells no moment", async () => {
    const bridge = previewBridge([{ id: "notes", off: true, build: { views: { list: { hash: "h", code: VIEW } } } }], { times: [0] });
    const load = show(bridge);
    await act(() => settle(40));
    expect(calls(bridge, "shell.previewDrawn")).toEqual([{ preview: 4, problem: 'Module "notes" is turned off.' }]);
    expect(calls(bridge, "shell.previewAt")).toEqual([]);
    expect(load).not.toHaveBeenCalled();
    expect(document.querySelector("article.module")).toBeNull();
  });

  it("reports a request the engine could not give, and one for a view the module lacks", async () => {
    const failing = previewBridge([]);
    failing.handlers.engine_call = (args) => {
      if (args.method === "shell.preview") throw new Error("No such preview.");
      return { result: "1.2.3", took: null };
    };
    show(failing);
    await act(() => settle(40));
    expect(calls(failing, "shell.previewDrawn")).toEqual([{ preview: 4, problem: "No such preview." }]);
    cleanup();

    const missing = previewBridge([{ id: "notes", build: { views: { other: { hash: "h", code: VIEW } } } }]);
    show(missing);
    await act(() => settle(40));
    expect(calls(missing, "shell.previewDrawn")).toEqual([{ preview: 4, problem: expect.stringContaining('"list"') }]);
  });

  it("draws the view alone with the stored and requested shared values, then reports it drawn without writing anything", async () => {
    const bridge = previewBridge([{ id: "notes", build: { name: "Notes", views: { list: { title: "List", hash: "h", code: VIEW } } } }], { times: [0] });
    const seen: unknown[] = [];
    function Listed() {
      const app = useApp();
      const [mood] = useShared("mood", "none");
      seen.push({ mood, size: app.shared("textSize"), hidden: app.blockHidden("side"), keys: app.keys, connected: app.engine.connected });
      return createElement("p", { className: "drawn" }, "Drawn");
    }
    show(bridge, vi.fn(async () => Listed as never));
    await vi.waitFor(() => expect(calls(bridge, "shell.previewDrawn")).toEqual([{ preview: 4, webPages: [] }]), { timeout: 5_000 });
    expect(document.querySelector('article.module[data-module="notes"][data-view="list"] p.drawn')).not.toBeNull();
    expect(seen.at(-1)).toEqual({ mood: "bright", size: 1.5, hidden: true, keys: [], connected: true });
    expect(calls(bridge, "shell.previewAt")).toEqual([{ preview: 4, index: 0, takenMs: expect.any(Number) }]);
    expect(bridge.commands("window_state_write")).toEqual([]);
    expect(calls(bridge, "shell.preview")).toEqual([{ preview: 4 }]);
  });

  it("offers the kit its wait, and reports only after work registered with it has ended", async () => {
    const bridge = previewBridge([{ id: "notes", build: { views: { list: { hash: "h", code: VIEW } } } }]);
    let finish = () => undefined as void;
    function Picture() {
      const watch = useViewWatch();
      useEffect(() => void watch?.drawing?.(new Promise<void>((resolve) => (finish = resolve))), [watch]);
      return createElement("p", { className: "picture" }, "A picture loading");
    }
    show(bridge, vi.fn(async () => Picture as never));
    await vi.waitFor(() => expect(document.querySelector("p.picture")).not.toBeNull());
    await act(() => new Promise((resolve) => setTimeout(resolve, 600)));
    expect(calls(bridge, "shell.previewDrawn")).toEqual([]);
    finish();
    await vi.waitFor(() => expect(calls(bridge, "shell.previewDrawn")).toEqual([{ preview: 4, webPages: [] }]), { timeout: 5_000 });
  });
});
