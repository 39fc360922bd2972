import { act, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { ProfiledView, RecorderContext } from "./context";
import { describeKey, watchInput } from "./input";
import type { InteractionRecorder, RenderReport } from "./recorder";

afterEach(() => {
  document.body.innerHTML = "";
});

describe("key descriptions", () => {
  it.each([
    [{ key: "h" }, "key a letter"],
    [{ key: "H" }, "key a letter"],
    [{ key: "s", metaKey: true }, "key Meta+s"],
    [{ key: "S", metaKey: true, ctrlKey: true }, "key Meta+Control+s"],
    [{ key: "Enter", ctrlKey: true, altKey: true }, "key Control+Alt+Enter"],
    [{ key: "ø", altKey: true }, "key a letter"],
    [{ key: " ", metaKey: true }, "key Meta+Space"],
    [{ key: " " }, "key Space"],
    [{ key: "ArrowDown" }, "key ArrowDown"],
    [{ key: "PageUp", altKey: true }, "key Alt+PageUp"],
    [{ key: "Shift", shiftKey: true }, null],
    [{ key: "Meta", metaKey: true }, null],
    [{ key: "CapsLock" }, null],
  ])("%j is %s", (event, said) => {
    expect(describeKey({ altKey: false, ctrlKey: false, metaKey: false, ...event })).toBe(said);
  });
});

describe("the input listener", () => {
  function page() {
    document.body.innerHTML = `
      <article data-module="notes" data-view="list"><input id="field"><button id="inside"><span id="deep">Go</span></button></article>
      <div id="outside"></div><iframe id="frame"></iframe>`;
    const seen: string[] = [];
    const stop = watchInput(document, { input: (did) => seen.push(did) });
    return { seen, stop, at: (id: string) => document.getElementById(id)! };
  }

  it("records typing as letters and chords by their keys, never the text", () => {
    const { seen, at } = page();
    const field = at("field");
    for (const key of "hello") field.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "s", metaKey: true, bubbles: true }));
    expect(seen).toEqual([...Array(5).fill("key a letter in notes/list"), "key Meta+s in notes/list"]);
  });

  it("hears keys that the window's key dispatch stops on their way", () => {
    const { seen, at, stop } = page();
    const dispatch = (event: Event) => event.stopPropagation();
    window.addEventListener("keydown", dispatch, true);
    at("field").dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true }));
    window.removeEventListener("keydown", dispatch, true);
    stop();
    expect(seen).toEqual(["key Control+k in notes/list"]);
  });

  it("names presses by the nearest view, the frame outside every view, and ignores keys on frames", () => {
    const { seen, at, stop } = page();
    // Capture phase: a view that stops the event still gets recorded.
    at("inside").addEventListener("pointerdown", (event) => event.stopPropagation());
    at("deep").dispatchEvent(new Event("pointerdown", { bubbles: true }));
    at("outside").dispatchEvent(new Event("pointerdown", { bubbles: true }));
    at("frame").dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
    stop();
    at("outside").dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(seen).toEqual(["click in notes/list", "click in the frame"]);
  });

  it("names presses inside an own document by the view around its frame", () => {
    document.body.innerHTML = `<article data-module="notes" data-view="board"><iframe id="own"></iframe></article>`;
    const frame = document.getElementById("own") as HTMLIFrameElement;
    const inner = frame.contentDocument!;
    inner.body.innerHTML = `<button id="b">B</button>`;
    const seen: string[] = [];
    watchInput(inner, { input: (did) => seen.push(did) });
    inner.getElementById("b")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(seen).toEqual(["key Escape in notes/board"]);
  });
});

describe("profiled views", () => {
  it("reports a nested view within its enclosing drawing, the inner one first", () => {
    const reports: RenderReport[] = [];
    const recorder = { rendered: (report: RenderReport) => reports.push(report) } as unknown as InteractionRecorder;
    let bump: () => void = () => undefined;
    function Inner() {
      const [count, setCount] = useState(0);
      bump = () => setCount((n) => n + 1);
      return <span>{count}</span>;
    }
    render(
      <RecorderContext.Provider value={{ recorder, within: null }}>
        <ProfiledView view="notes/list" drawing="d1">
          <ProfiledView view="notes/row" drawing="d2">
            <Inner />
          </ProfiledView>
        </ProfiledView>
      </RecorderContext.Provider>,
    );
    expect(reports.map((report) => [report.view, report.drawing, report.within])).toEqual([
      ["notes/row", "d2", "d1"],
      ["notes/list", "d1", null],
    ]);
    expect(reports[0].commitAt).toBe(reports[1].commitAt);
    reports.length = 0;
    act(() => bump());
    expect(reports.map((report) => report.view)).toEqual(["notes/row", "notes/list"]);
  });

  it("draws a view without a profiler when there is no recorder", () => {
    const { container } = render(
      <ProfiledView view="notes/list" drawing="d1">
        <p>plain</p>
      </ProfiledView>,
    );
    expect(container.innerHTML).toBe("<p>plain</p>");
  });
});
