import { act, screen } from "@testing-library/react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, settle } from "../test/fake-bridge";
import { startWords } from "../words";
import { beginPage, earlyStorage } from "./first";
import { startPage } from "./start";
import { openStartStore, type StartValues } from "./start-store";
import { EngineTransport } from "../transport";

const START_METHODS = [
  "agents.subscribe",
  "builder.subscribe",
  "jobs.subscribe",
  "keys.subscribe",
  "language.subscribe",
  "layouts.subscribe",
  "modules.subscribe",
  "themes.subscribe",
];

function engineBridge(language = "en") {
  const bridge = new FakeBridge(true);
  const channels: Record<string, number> = {};
  let id = 1;
  bridge.handlers.engine_subscribe = (args) => {
    channels[args.method as string] = args.channel as number;
    const answers: Record<string, unknown> = {
      "modules.subscribe": { modules: [] },
      "jobs.subscribe": { jobs: [], runs: [] },
      "keys.subscribe": { keys: {}, problem: null },
      "themes.subscribe": { themes: {}, problems: {}, choice: { light: "light", dark: "dark" }, choiceProblem: null },
      "agents.subscribe": { agent: null, models: [], experience: {}, problem: null },
      "layouts.subscribe": { layouts: { main: { root: { type: "block", id: "main", content: { target: true } } } }, problems: {} },
      "language.subscribe": { language, chosen: language, system: "en", copy: { app: {}, modules: {} } },
      "builder.subscribe": { underConstruction: [], built: true },
    };
    return { id: id++, result: answers[args.method as string] ?? null, took: null };
  };
  bridge.handlers.engine_call = (args) => ({ result: args.method === "version" ? "1.2.3" : null, took: null });
  bridge.handlers.window_state_read = () => ({ openLinks: {}, lastLinks: {}, layout: null, hiddenBlocks: {}, shared: {}, setAside: {} });
  return { bridge, channels };
}

const asked = (bridge: FakeBridge) => [
  ...bridge.commands("engine_subscribe").map((args) => args.method as string),
  ...bridge.commands("engine_call").map((args) => args.method as string),
  ...bridge.calls.filter((call) => call.command === "window_state_read").map(() => "window_state_read"),
];

describe("the split start", () => {
  let root: HTMLElement;
  let started: Root | null = null;
  beforeEach(() => {
    startWords();
    window.location.hash = "";
    root = document.createElement("div");
    root.id = "root";
    document.body.append(root);
  });
  afterEach(() => {
    // The loader's timers end with the window; left mounted, they fire into later tests.
    act(() => started?.unmount());
    started = null;
    root.remove();
    window.location.hash = "";
  });

  it("asks the engine once for everything, while the page is still loading, and draws with those values", async () => {
    const { bridge } = engineBridge("sv");
    const begun = beginPage(window, Promise.resolve(bridge));
    await act(() => settle(20));
    // Before the page is imported, every start value is on its way or in.
    expect(asked(bridge).sort()).toEqual([...START_METHODS, "version", "window_state_read"].sort());
    await act(async () => {
      started = startPage(window, begun);
      await settle(20);
    });
    // Strict mode mounts the window twice; the engine is asked nothing again (the window state, a
    // read of the shell's own copy, is read again by the second mount as before). The window then
    // attaches its role, which is no start value.
    expect(asked(bridge).filter((name) => name !== "window_state_read").sort()).toEqual(
      [...START_METHODS, "version", "shell.attach"].sort(),
    );
    expect(await screen.findByText("Motor 1.2.3")).toBeTruthy();
  });

  it("draws the window with the start values within the page's start, when they and the window state have come", async () => {
    const { bridge } = engineBridge();
    const begun = beginPage(window, Promise.resolve(bridge));
    await act(() => settle(20));
    // No act around the start: what it draws, it draws before it returns, with no loader render first.
    const acting = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    try {
      started = startPage(window, begun);
      expect(root.querySelector("main.shell-layout[data-ready]")).not.toBeNull();
      expect(root.querySelector(".shell-status")?.textContent).toBe("Engine 1.2.3");
    } finally {
      (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = acting;
    }
    await act(() => settle(20));
    // The early read was the window's: the state is not asked for again, only the set-aside values
    // it left out.
    // The set-aside values are asked for after the first frame: waited for, not assumed by now.
    await vi.waitFor(
      () =>
        expect(bridge.commands("window_state_read").map((args) => args.members)).toEqual([
          expect.arrayContaining(["shared"]),
          ["setAside"],
        ]),
      { timeout: 10_000 },
    );
  });

  it("opens no start subscriptions in preview mode", async () => {
    window.location.hash = "#preview=4";
    const { bridge } = engineBridge();
    const begun = beginPage(window, Promise.resolve(bridge));
    await act(() => settle(20));
    expect(begun.store).toBeNull();
    expect(asked(bridge)).toEqual([]);
  });

  it("gives the early window-state read to the first reader only", async () => {
    const { bridge } = engineBridge();
    const storage = earlyStorage(new EngineTransport(Promise.resolve(bridge)));
    await settle(5);
    expect(bridge.commands("window_state_read")).toHaveLength(1);
    await storage.read();
    expect(bridge.commands("window_state_read")).toHaveLength(1);
    await storage.read();
    expect(bridge.commands("window_state_read")).toHaveLength(2);
  });

  it("hands over the early read's answer once, and only once it has come", async () => {
    const { bridge } = engineBridge();
    const storage = earlyStorage(new EngineTransport(Promise.resolve(bridge)));
    expect(storage.readNow?.()).toBeNull();
    await settle(5);
    expect(storage.readNow?.()).toMatchObject({ layout: null, hiddenBlocks: {} });
    expect(storage.readNow?.()).toBeNull();
    await storage.read();
    expect(bridge.commands("window_state_read")).toHaveLength(2);
  });

  // The shell painted the window in the stored appearance, else the system's: the document takes
  // the same before the window draws, so the page's style sheet does not paint another colour.
  it.each([
    { stored: "dark", system: false, marked: "dark" },
    { stored: "light", system: true, marked: "light" },
    { stored: undefined, system: true, marked: "dark" },
    { stored: undefined, system: false, marked: "light" },
  ])("marks the document $marked for a stored $stored appearance (system dark: $system)", async ({ stored, system, marked }) => {
    const { bridge } = engineBridge();
    bridge.handlers.window_state_read = () => ({ openLinks: {}, lastLinks: {}, layout: null, hiddenBlocks: {}, shared: {}, setAside: {}, appearance: stored });
    const matchMedia = window.matchMedia;
    window.matchMedia = ((query: string) => ({ matches: system && query === "(prefers-color-scheme: dark)" })) as unknown as typeof window.matchMedia;
    document.documentElement.removeAttribute("data-theme");
    try {
      beginPage(window, Promise.resolve(bridge));
      await act(() => settle(20));
      expect(document.documentElement.getAttribute("data-theme")).toBe(marked);
      // The window's own choice, once it has drawn, is not overwritten.
      document.documentElement.setAttribute("data-theme", "light");
      beginPage(window, Promise.resolve(bridge));
      await act(() => settle(20));
      expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    } finally {
      window.matchMedia = matchMedia;
      document.documentElement.removeAttribute("data-theme");
    }
  });

  it("tells its listeners what the loader shows at once, and the rest together once the last waited answer is in", async () => {
    const { bridge, channels } = engineBridge("sv");
    const answer = bridge.handlers.engine_subscribe!;
    let giveAgents = () => undefined as void;
    bridge.handlers.engine_subscribe = (args) =>
      args.method === "agents.subscribe" ? new Promise((resolve) => (giveAgents = () => resolve(answer(args)))) : answer(args);
    bridge.handlers.engine_call = () => Promise.reject(new Error("no engine here"));
    const store = openStartStore(new EngineTransport(Promise.resolve(bridge)), 60_000);
    const told: StartValues[] = [];
    store.listen(() => told.push(store.values()));
    await settle(20);
    // The engine out of reach and the language reach the loader while the agents' answer is awaited.
    expect(told.map((values) => values.loaded)).not.toContain(true);
    expect(told.at(-1)).toMatchObject({ status: { state: "unavailable", cause: "no engine here" }, language: { language: "sv" } });
    const seen = told.length;
    act(() => bridge.event(channels["modules.subscribe"], { modules: [{ id: "notes" }] }));
    await settle(5);
    expect(told).toHaveLength(seen);
    giveAgents();
    await settle(20);
    expect(told).toHaveLength(seen + 1);
    expect(told.at(-1)).toMatchObject({ loaded: true, connected: true, modules: [{ id: "notes" }], language: { language: "sv" } });
    expect(told.at(-1)?.layouts.layouts).toHaveProperty("main");
    store.stop();
  });

  it("keeps the start subscriptions through a remount and closes them when the last holder goes", async () => {
    const { bridge } = engineBridge();
    const store = openStartStore(new EngineTransport(Promise.resolve(bridge)));
    await settle(20);
    expect(store.values().loaded).toBe(true);
    let release = store.hold();
    release();
    release = store.hold();
    await settle(5);
    expect(store.stopped).toBe(false);
    expect(bridge.commands("engine_unsubscribe")).toEqual([]);
    release();
    await settle(5);
    expect(store.stopped).toBe(true);
    expect(bridge.commands("engine_unsubscribe")).toHaveLength(START_METHODS.length);
  });
});
