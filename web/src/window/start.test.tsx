import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, settle } from "../test/fake-bridge";
import { EngineTransport } from "../transport";
import { startWords } from "../words";
import { installGuards } from "./guards";
import { Start } from "./start";

const START_ANSWERS: Record<string, unknown> = {
  "modules.subscribe": { modules: [] },
  "jobs.subscribe": { jobs: [], runs: [] },
  "layouts.subscribe": { layouts: { main: { root: { type: "block", id: "main", content: { target: true } } } }, problems: {} },
  "keys.subscribe": { keys: {}, problem: null },
  "themes.subscribe": {
    themes: { day: { appearance: "light", colors: { accent: "#123456" }, tokens: {}, css: "" } },
    problems: {},
    choice: "day",
    choiceProblem: null,
  },
  "agents.subscribe": { agent: null, models: [], experience: {}, problem: null },
  "language.subscribe": { language: "en", chosen: null, system: "en", copy: { app: {}, modules: {} } },
  "builder.subscribe": { underConstruction: [], built: true },
};

function engineBridge() {
  const bridge = new FakeBridge(true);
  const channels: Record<string, number> = {};
  let id = 1;
  bridge.handlers.engine_subscribe = (args) => {
    channels[args.method as string] = args.channel as number;
    return { id: id++, result: START_ANSWERS[args.method as string] ?? null, took: null };
  };
  bridge.handlers.engine_call = (args) => {
    if (args.method === "version") return { result: "1.2.3", took: null };
    if (args.method === "app.recover") return { result: { setAside: ["keys.json"] }, took: null };
    return { result: null, took: null };
  };
  bridge.handlers.window_state_read = () => ({ openLinks: {}, lastLinks: {}, layout: "gone", hiddenBlocks: { x: true }, shared: { textSize: 1.5 }, setAside: {}, appearance: "dark" });
  return { bridge, channels };
}

describe("the page's start", () => {
  beforeEach(() => startWords());
  afterEach(cleanup);

  it("opens the start subscriptions, reads the window state once and shows the engine's version", async () => {
    const { bridge } = engineBridge();
    render(<Start transport={new EngineTransport(bridge)} />);
    await act(() => settle(20));
    // Once ready, the window attaches under its role too.
    const subscribed = bridge.commands("engine_subscribe");
    const starts = subscribed.filter((args) => args.method !== "shell.attach");
    expect(subscribed.filter((args) => args.method === "shell.attach")).toHaveLength(1);
    expect(subscribed.find((args) => args.method === "shell.attach")).toMatchObject({ method: "shell.attach", params: { role: "window", browser: false } });
    expect(starts.map((args) => args.method).sort()).toEqual(Object.keys(START_ANSWERS).sort());
    expect(starts.every((args) => JSON.stringify(args.params) === "{}")).toBe(true);
    expect(bridge.commands("window_state_read")).toHaveLength(1);
    expect(await screen.findByText("Engine 1.2.3")).toBeTruthy();
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(bridge.commands("set_window_theme")).toContainEqual({ label: "main", value: "light" });
    expect(bridge.commands("set_webview_zoom")).toContainEqual({ label: "main", value: 1.5 });
  });

  it("switches words when the engine's language changes", async () => {
    const { bridge, channels } = engineBridge();
    render(<Start transport={new EngineTransport(bridge)} />);
    await act(() => settle(20));
    await screen.findByText("Engine 1.2.3");
    act(() => bridge.event(channels["language.subscribe"], { language: "sv", chosen: "sv", system: "en", copy: { app: {}, modules: {} } }));
    expect(await screen.findByText("Motor 1.2.3")).toBeTruthy();
  });

  it("runs app.recover on the recovery chord once ready, with a toast", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const removeGuards = installGuards(window, { openOutside: () => undefined });
    const { bridge } = engineBridge();
    render(<Start transport={new EngineTransport(bridge)} />);
    await act(() => settle(20));
    await screen.findByText("Engine 1.2.3");
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", ctrlKey: true, altKey: true, shiftKey: true }));
    });
    await act(() => settle(10));
    expect(bridge.commands("engine_call").filter((args) => args.method === "app.recover")).toEqual([{ method: "app.recover", params: { layout: "main" } }]);
    expect(await screen.findByText("Shortcuts and layout are reset")).toBeTruthy();
    expect(screen.getByText("Your changes are saved, so your agent can bring them back.")).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(1_100));
    const written = bridge.commands("window_state_write").at(-1)?.state as Record<string, unknown>;
    expect(written.layout).toBeNull();
    expect(written.hiddenBlocks).toEqual({});
    removeGuards();
    vi.useRealTimers();
  });
});
