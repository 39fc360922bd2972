import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLanguage, startWords } from "../words";
import { APP_WORDS } from "../words/tables";
import { LoadTracker } from "../host/load-tracker";
import { StartLoader, type StartLoaderProps } from "./start-loader";

const TIMES = { markMs: 300, troubleMs: 10_000, leaveMs: 5_000, goneMs: 400 };
const never = () => new Promise<void>(() => undefined);

function show(props: Partial<StartLoaderProps>) {
  const all: StartLoaderProps = { starting: null, answered: false, unavailable: false, modulesLoaded: false, codeDrawn: never, times: TIMES, ...props };
  const view = render(<StartLoader {...all} />);
  return { ...view, again: (next: Partial<StartLoaderProps>) => view.rerender(<StartLoader {...all} {...next} />) };
}
const loader = () => document.querySelector(".shell-loader");
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

describe("the start loader", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    startWords();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("shows the mark only after a moment, and the trouble line once the engine stays silent", () => {
    show({});
    expect(loader()?.getAttribute("aria-busy")).toBe("true");
    expect(document.querySelector(".ui-mark")).toBeNull();
    advance(300);
    expect(document.querySelector(".ui-mark")?.getAttribute("aria-label")).toBe("Starting");
    expect(document.querySelector(".shell-loader-trouble")).toBeNull();
    advance(9_700);
    expect(document.querySelector(".shell-loader-trouble")?.textContent).toBe("The app is having trouble starting. It keeps trying.");
  });

  // The first paint drew index.html's loader: this one takes over the moment already past.
  it.each([
    { shownFor: 0, markAfter: 300, troubleAfter: 10_000 },
    { shownFor: 200, markAfter: 100, troubleAfter: 9_800 },
    { shownFor: 1_000, markAfter: 0, troubleAfter: 9_000 },
    { shownFor: 12_000, markAfter: 0, troubleAfter: 0 },
  ])("takes over a loader shown for $shownFor ms: the mark after $markAfter ms more", ({ shownFor, markAfter, troubleAfter }) => {
    show({ appearedAt: performance.now() - shownFor });
    const mark = () => document.querySelector(".ui-mark");
    const trouble = () => document.querySelector(".shell-loader-trouble");
    if (markAfter > 0) {
      advance(markAfter - 1);
      expect(mark()).toBeNull();
      advance(1);
    } else advance(0);
    expect(mark()).not.toBeNull();
    if (troubleAfter > markAfter) {
      advance(troubleAfter - markAfter - 1);
      expect(trouble()).toBeNull();
    }
    advance(1);
    expect(trouble()).not.toBeNull();
  });

  it("says the engine is in trouble right after the moment when it is unavailable", () => {
    show({ unavailable: true });
    advance(299);
    expect(document.querySelector(".shell-loader-trouble")).toBeNull();
    advance(1);
    expect(document.querySelector(".shell-loader-trouble")).not.toBeNull();
  });

  it.each([
    ["en", "The engine's socket folder /tmp/tovra-1000 belongs to someone else.",
      "The engine's socket folder /tmp/tovra-1000 belongs to someone else, so the app cannot reach its engine. Remove that folder, or make it this user's own with no access for others."],
    ["sv", "The engine's socket folder /tmp/tovra-1000 belongs to someone else.",
      "Motorns socketmapp /tmp/tovra-1000 tillhör någon annan, så appen når inte sin motor. Ta bort mappen, eller gör den till den här användarens egen utan åtkomst för andra."],
    ["en", "engine unreachable: No such file or directory", "The app says: engine unreachable: No such file or directory"],
    ["sv", "engine unreachable: No such file or directory", "Appen säger: engine unreachable: No such file or directory"],
  ])("says in %s why the shell could not reach the engine", (language, cause, shown) => {
    if (language === "sv") setLanguage("sv", APP_WORDS);
    show({ unavailable: true, cause });
    advance(300);
    expect(document.querySelector(".shell-loader-cause")?.textContent).toBe(shown);
  });

  it("gives no cause while the engine is only slow", () => {
    show({ cause: "engine unreachable: x" });
    advance(10_000);
    expect(document.querySelector(".shell-loader-trouble")).not.toBeNull();
    expect(document.querySelector(".shell-loader-cause")).toBeNull();
  });

  it("leaves once the engine answered and the code is drawn, and is gone after the leaving time", async () => {
    let drawn: () => void = () => undefined;
    const view = show({ codeDrawn: () => new Promise<void>((resolve) => (drawn = resolve)) });
    view.again({ answered: true, modulesLoaded: true });
    expect(loader()?.className).toBe("shell-loader");
    advance(300);
    expect(document.querySelector(".ui-mark")).not.toBeNull();
    await act(async () => drawn());
    expect(loader()?.className).toBe("shell-loader shell-loader-leaving");
    expect(loader()?.hasAttribute("aria-busy")).toBe(false);
    // The cover fades; the mark does not fade over the drawn window.
    expect(document.querySelector(".ui-mark")).toBeNull();
    advance(400);
    expect(loader()).toBeNull();
  });

  it("ends the settle step in flight, with its timers, when it goes away", async () => {
    const tracker = new LoadTracker();
    const view = show({ codeDrawn: (stop) => tracker.codeDrawn(stop) });
    view.again({ answered: true, modulesLoaded: true });
    await act(async () => undefined);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("leaves at the latest five seconds after the engine answered, while modules still load", () => {
    const view = show({});
    view.again({ answered: true });
    advance(4_999);
    expect(loader()?.className).toBe("shell-loader");
    advance(1);
    expect(loader()?.className).toContain("shell-loader-leaving");
  });

  it("draws the stored starting view, and falls back to the mark when it fails", async () => {
    const starting = { module: "notes", view: "today", hash: "h", code: "code", css: null };
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const early = show({ starting, load: async () => () => <p className="early">Early</p> });
    await act(async () => undefined);
    const drawn = document.querySelector(".shell-loader-view");
    expect(drawn?.getAttribute("data-module")).toBe("notes");
    expect(drawn?.textContent).toBe("Early");
    // Leaving, it fades over the view it stands for.
    early.again({ answered: true, modulesLoaded: true, codeDrawn: async () => undefined });
    await act(async () => undefined);
    expect(loader()?.className).toContain("shell-loader-leaving");
    expect(document.querySelector(".shell-loader-view")?.textContent).toBe("Early");
    cleanup();
    show({ starting, load: () => Promise.reject(new Error("bad code")) });
    await act(async () => undefined);
    advance(300);
    expect(document.querySelector(".shell-loader-view")).toBeNull();
    expect(document.querySelector(".ui-mark")).not.toBeNull();
    expect(warn).toHaveBeenCalledWith("the starting view notes/today could not load", expect.any(Error));
    warn.mockRestore();
  });
});
