import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, settle } from "../test/fake-bridge";
import { EngineTransport } from "../transport";
import { earlyStorage } from "./first";
import { BUILT_IN_KEEPS } from "./keeps";
import type { WindowState, WindowStateStorage } from "./state";
import { useWindowState } from "./use-window-state";

const FIRST: WindowState = { openLinks: { main: "notes/today" }, lastLinks: {}, layout: null, hiddenBlocks: {}, shared: { textSize: 1.25 }, setAside: {}, appearance: "dark" };
const SET_ASIDE = { "kept-1": { module: "mod-1", params: { id: 1, q: "alpha beta" } }, "kept-2": [1, 2.5, "x", null] };

// A storage whose later read answers when the test says so.
function laterStorage() {
  const written: WindowState[] = [];
  let answer!: (value: Pick<WindowState, "setAside">) => void;
  let fail!: (reason: unknown) => void;
  const storage: WindowStateStorage = {
    read: async () => FIRST,
    readNow: () => FIRST,
    readLater: vi.fn(
      () =>
        new Promise<Pick<WindowState, "setAside">>((resolve, reject) => {
          answer = resolve;
          fail = reject;
        }),
    ),
    write: async (state) => void written.push(state),
  };
  return { storage, written, answer: (value: Pick<WindowState, "setAside">) => answer(value), fail: (reason: unknown) => fail(reason) };
}

describe("a window state read in two parts", () => {
  afterEach(() => vi.useRealTimers());

  it("asks the shell first for what the window draws with, then for the set-aside values", async () => {
    const bridge = new FakeBridge(true);
    bridge.handlers.window_state_read = () => ({ ...FIRST, setAside: SET_ASIDE });
    const storage = earlyStorage(new EngineTransport(Promise.resolve(bridge)));
    await settle(5);
    expect(bridge.commands("window_state_read")).toEqual([{ members: ["openLinks", "lastLinks", "layout", "hiddenBlocks", "shared", "appearance", "theme", "starting"] }]);
    await storage.readLater?.();
    expect(bridge.commands("window_state_read")[1]).toEqual({ members: ["setAside"] });
  });

  it("draws at once, holds changes until the set-aside values came, then writes them with every value as read", async () => {
    vi.useFakeTimers();
    const { storage, written, answer } = laterStorage();
    const { result } = renderHook(() => useWindowState(storage, [BUILT_IN_KEEPS]));
    expect(result.current.state?.openLinks).toEqual(FIRST.openLinks);
    expect(result.current.complete).toBe(false);
    act(() => result.current.update((old) => ({ ...old, layout: "focus" })));
    await act(async () => void (await vi.advanceTimersByTimeAsync(5_000)));
    // Written now, the state would lose the values not read yet.
    expect(written).toEqual([]);
    expect(storage.readLater).toHaveBeenCalledTimes(1);
    await act(async () => {
      answer({ setAside: structuredClone(SET_ASIDE) });
      await vi.advanceTimersByTimeAsync(5_000);
    });
    expect(result.current.complete).toBe(true);
    expect(result.current.stored("kept-2")).toEqual(SET_ASIDE["kept-2"]);
    expect(written).toHaveLength(1);
    expect(written[0]).toEqual({ ...FIRST, layout: "focus", setAside: SET_ASIDE });
  });

  it("asks for the set-aside values in a window that draws no frame, as a hidden start's", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("requestAnimationFrame", () => 1);
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
    try {
      const { storage, written, answer } = laterStorage();
      const { result } = renderHook(() => useWindowState(storage, [BUILT_IN_KEEPS]));
      act(() => result.current.update((old) => ({ ...old, layout: "focus" })));
      await act(async () => void (await vi.advanceTimersByTimeAsync(1_000)));
      expect(storage.readLater).toHaveBeenCalledTimes(1);
      await act(async () => {
        answer({ setAside: structuredClone(SET_ASIDE) });
        await vi.advanceTimersByTimeAsync(5_000);
      });
      expect(written).toEqual([{ ...FIRST, layout: "focus", setAside: SET_ASIDE }]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    ["fails", (later: ReturnType<typeof laterStorage>) => later.fail("The window state is not ready yet.")],
    ["answers no set-aside values", (later: ReturnType<typeof laterStorage>) => later.answer({} as Pick<WindowState, "setAside">)],
  ])("writes nothing when the later read %s", async (_, end) => {
    vi.useFakeTimers();
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const later = laterStorage();
    const { result, unmount } = renderHook(() => useWindowState(later.storage, [BUILT_IN_KEEPS]));
    act(() => result.current.update((old) => ({ ...old, layout: "focus" })));
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    await act(async () => {
      end(later);
      await vi.advanceTimersByTimeAsync(5_000);
    });
    unmount();
    expect(later.written).toEqual([]);
    expect(result.current.complete).toBe(false);
    expect(errors).toHaveBeenCalledWith("failed to read window state");
    errors.mockRestore();
  });
});
