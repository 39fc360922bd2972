import { act, cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../kit";
import { FakeBridge, settle } from "../test/fake-bridge";
import { connectors, EngineTransport, SpokenError } from "../transport";
import { setLanguage, startWords } from "../words";
import { APP_WORDS } from "../words/tables";
import { useAttempt, useDraft } from "./attempt";
import { AppContext, ModuleContext, type AppValue } from "./contexts";
import { useHistory, useRows } from "./hooks";
import { paletteOffers, useThemeChooser, useWaitingFor } from "./protocols";

beforeAll(() => startWords());
afterEach(cleanup);

function harness(app: Partial<AppValue> = {}) {
  const bridge = new FakeBridge();
  const transport = new EngineTransport(bridge);
  const value = { language: "en", copyOf: () => ({ "save.failed": "Saving {what} failed" }), provider: () => null, run: vi.fn(), ...app } as unknown as AppValue;
  const wrapper = ({ children }: { children: ReactNode }) => (
    <ToastProvider>
      <AppContext.Provider value={value}>
        <ModuleContext.Provider value={{ module: "notes", transport }}>{children}</ModuleContext.Provider>
      </AppContext.Provider>
    </ToastProvider>
  );
  const subscribes = (method: string) => bridge.calls.filter((call) => call.command === "engine_subscribe" && call.args.method === method).map((call) => call.args.params);
  const called = (method: string) => bridge.calls.filter((call) => call.command === "engine_call" && call.args.method === method).map((call) => call.args.params);
  return { bridge, transport, wrapper, value, subscribes, called };
}

describe("useDraft", () => {
  it("shows typing over the saved text and settles as saves land", async () => {
    const { result, rerender } = renderHook(({ saved }) => useDraft(saved), { initialProps: { saved: "a" } });
    expect(result.current.text).toBe("a");
    act(() => result.current.edit("ab"));
    expect(result.current.draft).toEqual({ text: "ab", state: "typed", at: "a" });
    let finish: (value: unknown) => void = () => undefined;
    act(() => result.current.keep("ab", () => new Promise((resolve) => (finish = resolve))));
    expect(result.current.draft?.state).toBe("saving");
    await act(async () => finish({ ok: true }));
    expect(result.current.draft?.state).toBe("saved");
    rerender({ saved: "ab" });
    expect(result.current.draft).toBeNull();
    expect(result.current.text).toBe("ab");
  });

  it.each([
    ["resolves to null", () => Promise.resolve(null)],
    ["rejects", () => Promise.reject(new Error("no"))],
  ])("keeps the typed text editable when the save %s", async (_how, save) => {
    const { result } = renderHook(() => useDraft("a"));
    act(() => result.current.edit("abc"));
    await act(async () => result.current.keep("abc", save));
    expect(result.current.draft).toMatchObject({ text: "abc", state: "typed" });
  });

  it("drops a draft kept as the saved text, or dropped, and a saved one the saved text moved past", async () => {
    const { result, rerender } = renderHook(({ saved }) => useDraft(saved), { initialProps: { saved: "a" } });
    act(() => result.current.edit("x"));
    act(() => result.current.keep("a", vi.fn()));
    expect(result.current.draft).toBeNull();
    act(() => result.current.edit("y"));
    act(() => result.current.drop());
    expect(result.current.draft).toBeNull();
    act(() => result.current.edit("z"));
    await act(async () => result.current.keep("z", () => Promise.resolve(1)));
    rerender({ saved: "someone else's" });
    expect(result.current.text).toBe("someone else's");
  });
});

describe("useAttempt", () => {
  it("answers, or logs the failure, toasts it and answers null", async () => {
    const { wrapper, called } = harness();
    const { result } = renderHook(() => useAttempt(), { wrapper });
    await expect(result.current(() => 5)).resolves.toEqual({ answer: 5 });
    await expect(result.current(() => Promise.reject(new SpokenError("Too big")), "save.failed", { what: "x" })).resolves.toBeNull();
    await expect(result.current.quietly(() => { throw new Error("quiet"); })).resolves.toBeNull();
    await settle();
    expect(called("logs.write")).toEqual([
      { module: "notes", view: "save.failed", level: "warn", text: "save.failed failed: Too big" },
      { module: "notes", view: "an action", level: "warn", text: "an action failed: quiet" },
    ]);
  });
});

describe("readFile", () => {
  it("reads chunk after chunk until an answer has no next offset, and refuses an answer with no content", async () => {
    const bridge = new FakeBridge();
    const answers = [{ base64: btoa("he"), next: 2 }, { base64: btoa("llo") }];
    bridge.handlers.engine_call = (args) => ({ result: (args.params as { tool: string }).tool === "read" ? answers.shift() ?? { nothing: true } : null, took: null });
    const files = connectors(new EngineTransport(bridge), "notes");
    const chunks: string[] = [];
    for await (const chunk of files.readFile("drive", "a.txt")) chunks.push(new TextDecoder().decode(chunk));
    expect(chunks).toEqual(["he", "llo"]);
    expect(bridge.calls.map((call) => (call.args.params as { args: unknown }).args)).toEqual([{ path: "a.txt", as: "base64", from: 0 }, { path: "a.txt", as: "base64", from: 2 }]);
    const reading = files.readFile("drive", "b.txt");
    await expect(reading.next()).rejects.toThrow("Reading b.txt answered no content.");
  });
});

describe("shared rows and history", () => {
  it("shares one row subscription between equal queries in any key order", async () => {
    vi.useFakeTimers();
    try {
      const { wrapper, subscribes, bridge } = harness();
      const first = renderHook(() => useRows("notes", { where: { a: 1, b: 2 } }), { wrapper });
      const second = renderHook(() => useRows("notes", { where: { b: 2, a: 1 } }), { wrapper });
      await vi.advanceTimersByTimeAsync(0);
      expect(subscribes("store.subscribe")).toHaveLength(1);
      first.unmount();
      second.unmount();
      await vi.advanceTimersByTimeAsync(29_999);
      expect(bridge.calls.filter((call) => call.command === "engine_unsubscribe")).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(bridge.calls.filter((call) => call.command === "engine_unsubscribe")).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("asks for 50 more history entries each time", async () => {
    const { wrapper, subscribes } = harness();
    const { result } = renderHook(() => useHistory(), { wrapper });
    act(() => result.current.showMore());
    act(() => result.current.showMore());
    await settle();
    expect(subscribes("history.subscribe").at(-1)).toEqual({ limit: 150 });
  });
});

describe("waiting rows", () => {
  it.each([
    [{ title: "Work", source_id: "mail", failed_because: "needs_login" }, true, "showConnection"],
    [{ title: "Work", source_id: "mail", failed_because: "offline" }, true, null],
    [{ title: "Work", source_id: "mail", failed_because: "key_prompt_open" }, true, null],
    [{ title: "Work", source_id: null, failed_because: "needs_key" }, true, null],
    [{ title: "Work", source_id: "mail", failed_because: "needs_login" }, false, null],
    [{ title: "Work", source_id: "mail", failed_because: "made_up" }, true, undefined],
  ])("%j with a connections view: %s", (row, hasView, button) => {
    const { wrapper } = harness({ provider: (() => (hasView ? { module: "c", view: "v" } : null)) as AppValue["provider"] });
    const { result } = renderHook(() => useWaitingFor(), { wrapper });
    const waiting = result.current(row);
    if (button === undefined) return expect(waiting).toBeNull();
    expect(waiting?.says).toBeTruthy();
    expect(waiting?.open ? "showConnection" : null).toBe(button);
  });
});

describe("palette offers", () => {
  const app = {
    views: [],
    layout: "main",
    layouts: ["main", "focus"],
    modules: [
      { id: "notes", actions: [{ function: "add", title: "Add", palette: true }, { function: "tidy", title: "Tidy", palette: false }], palette: [{ id: "today", title: "Today", command: "layout.switch", args: { name: "today" } }] },
      { id: "mail", actions: [{ function: "send", title: "Send", palette: true }], palette: [] },
    ],
  } as unknown as AppValue;
  const ids = (without?: Parameters<typeof paletteOffers>[1]) => paletteOffers(app, without).map((entry) => entry.id);

  it.each([
    [undefined, ["action:notes:add", "entry:notes:today", "action:mail:send", "layout:focus"]],
    [{ without: [{ layouts: true as const }] }, ["action:notes:add", "entry:notes:today", "action:mail:send"]],
    [{ without: [{ layout: "focus" }] }, ["action:notes:add", "entry:notes:today", "action:mail:send"]],
    [{ without: [{ module: "notes" }] }, ["action:mail:send", "layout:focus"]],
    [{ without: [{ module: "notes", entry: "today" }] }, ["action:notes:add", "action:mail:send", "layout:focus"]],
    [{ without: [{ module: "notes", action: "add" }, { module: "mail", action: "send" }] }, ["entry:notes:today", "layout:focus"]],
  ])("%j", (options, shown) => {
    expect(ids(options)).toEqual(shown);
  });
});

describe("theme chooser", () => {
  const look = (appearance: string, colors: Record<string, string>) => ({ appearance, colors });
  const themes = [
    { name: "evening", ...look("dark", { accent: "#f80" }) },
    { name: "daylight", ...look("light", { accent: "#08f" }) },
    { name: "sea_breeze", ...look("light", { accent: "#0aa" }) },
  ];
  const choose = (themeChoice: unknown, appearance: "light" | "dark" = "light", list = themes) => {
    const run = vi.fn();
    const { wrapper } = harness({ themes: list, themeChoice, themeSetByLayout: false, run } as Partial<AppValue>);
    const { result } = renderHook(() => useThemeChooser(appearance), { wrapper });
    return { chooser: result.current, run };
  };

  it("offers System first with the pair's looks, then every theme by name", () => {
    const { chooser } = choose({ light: "daylight", dark: "evening" });
    expect(chooser.options.map((option) => [option.id, option.label])).toEqual([["system/", "System"], ["daylight", "Daylight"], ["evening", "Evening"], ["sea_breeze", "Sea breeze"]]);
    expect(chooser.options[0].looks).toEqual([look("light", { accent: "#08f" }), look("dark", { accent: "#f80" })]);
    expect(chooser.value).toBe("system/");
  });

  // A picked theme is a single name; the pair is then "light" and "dark", which this engine's
  // themes lack. The way back to the desktop's light or dark stays.
  it.each([
    ["themes without light and dark", themes, "light", [look("light", {}), look("dark", {})], {}],
    ["no themes at all", [], "dark", [look("light", {}), look("dark", {})], {}],
    ["light and dark themes", [{ name: "light", ...look("light", { accent: "#111" }) }, { name: "dark", ...look("dark", { accent: "#eee" }) }], "dark", [look("light", { accent: "#111" }), look("dark", { accent: "#eee" })], { name: "dark" }],
  ] as const)("keeps System after a theme is picked, with %s", (_what, list, appearance, looks, preview) => {
    const { chooser, run } = choose("sea_breeze", appearance, [...list]);
    expect(chooser.options[0]).toEqual({ id: "system/", label: "System", looks });
    expect(chooser.value).toBe("sea_breeze");
    chooser.preview("system/");
    expect(run).toHaveBeenLastCalledWith("theme.preview", preview);
    chooser.change("system/");
    expect(run).toHaveBeenLastCalledWith("theme.followSystem");
    chooser.change("daylight");
    expect(run).toHaveBeenLastCalledWith("theme.switch", { name: "daylight" });
  });

  it("names System in the language shown, and again when the language changes", () => {
    const run = vi.fn();
    const { wrapper } = harness({ themes, themeChoice: "evening", themeSetByLayout: false, run } as Partial<AppValue>);
    try {
      setLanguage("sv", APP_WORDS);
      const { result } = renderHook(() => useThemeChooser("dark"), { wrapper });
      expect(result.current.options[0].label).toBe("Samma som datorn");
      act(() => setLanguage("en", APP_WORDS));
      expect(result.current.options[0].label).toBe("System");
    } finally {
      setLanguage("en", APP_WORDS);
    }
  });
});
