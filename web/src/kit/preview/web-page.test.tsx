import { act, cleanup, render } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ViewWatchContext } from "../contexts";
import { WEB_PAGE_WATCH_KEY, WebPage, type WebPageHandle } from "./web-page";

afterEach(cleanup);

function setUp() {
  const watch = { problem: vi.fn(), paced: vi.fn() };
  const onMessage = vi.fn();
  const handle = createRef<WebPageHandle>();
  const { container } = render(
    <ViewWatchContext.Provider value={watch}>
      <WebPage src="https://maps.example.com/view?q=1" title="Map" onMessage={onMessage} ref={handle} />
    </ViewWatchContext.Provider>,
  );
  const frame = container.querySelector("iframe")!;
  const send = (data: unknown, { origin = "https://maps.example.com", source = frame.contentWindow as Window | null } = {}) =>
    act(() => void window.dispatchEvent(new MessageEvent("message", { data, origin, source })));
  return { watch, onMessage, frame, send, handle };
}

describe("WebPage", () => {
  it("is a sandboxed frame without referrer", () => {
    const { frame } = setUp();
    expect(frame.className).toBe("ui-web-page");
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts allow-same-origin allow-forms allow-downloads");
    expect(frame.getAttribute("referrerpolicy")).toBe("no-referrer");
  });

  it("takes messages only from its own frame and origin", () => {
    const { onMessage, send, watch } = setUp();
    send({ hello: 1 });
    send({ hello: 2 }, { origin: "https://evil.example.com" });
    send({ hello: 3 }, { source: window });
    send({ [WEB_PAGE_WATCH_KEY]: { problem: { level: "error", text: "x" } } }, { origin: "https://evil.example.com" });
    expect(onMessage.mock.calls).toEqual([[{ hello: 1 }]]);
    expect(watch.problem).not.toHaveBeenCalled();
  });

  it("reports ten problems a second, cut to 2,000 characters, drops bad reports and passes pace on", () => {
    vi.spyOn(performance, "now").mockReturnValue(5_000);
    const { send, watch, onMessage } = setUp();
    for (let index = 0; index < 12; index += 1) send({ [WEB_PAGE_WATCH_KEY]: { problem: { level: "warn", text: `p${index}` } } });
    expect(watch.problem).toHaveBeenCalledTimes(10);
    vi.spyOn(performance, "now").mockReturnValue(6_100);
    send({ [WEB_PAGE_WATCH_KEY]: { problem: { level: "error", text: "é".repeat(2_500) } } });
    expect(watch.problem).toHaveBeenCalledTimes(11);
    expect(watch.problem).toHaveBeenLastCalledWith("error", `The web page https://maps.example.com: ${"é".repeat(2_000)}`);
    send({ [WEB_PAGE_WATCH_KEY]: { problem: { level: "loud", text: "x" } } });
    send({ [WEB_PAGE_WATCH_KEY]: { pace: { frames: 60, ms: 1000, longFrames: 1, workMs: 200, contexts: ["2d"], refused: [] } } });
    send({ [WEB_PAGE_WATCH_KEY]: { pace: { frames: "60" } } });
    expect(watch.problem).toHaveBeenCalledTimes(11);
    expect(watch.paced.mock.calls).toEqual([["https://maps.example.com", { frames: 60, ms: 1000, longFrames: 1, workMs: 200, contexts: ["2d"], refused: [] }]]);
    expect(onMessage).not.toHaveBeenCalled();
  });

  it("posts to its frame with the page's origin as the target", () => {
    const { frame, handle } = setUp();
    const post = vi.spyOn(frame.contentWindow!, "postMessage").mockImplementation(() => undefined);
    handle.current!.post({ zoom: 2 });
    expect(post).toHaveBeenCalledWith({ zoom: 2 }, "https://maps.example.com", []);
  });
});
