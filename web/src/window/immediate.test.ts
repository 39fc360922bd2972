import { describe, expect, it } from "vitest";
import { provideImmediate, type ImmediateWindow } from "./immediate";

type Immediate = (callback: (...args: unknown[]) => void, ...args: unknown[]) => number;

// A window of its own, with none of the test's globals: a frame's.
function freshWindow() {
  const frame = document.createElement("iframe");
  document.body.append(frame);
  const win = frame.contentWindow as Window;
  return { win, page: win as unknown as ImmediateWindow & { setImmediate: Immediate; clearImmediate: (id: number) => void } };
}

const settle = () => new Promise((done) => setTimeout(done, 20));

describe("provideImmediate", () => {
  it("runs each callback in a later task, in the order asked, with its arguments; a cleared one never", async () => {
    const { page } = freshWindow();
    provideImmediate(page);
    const ran: unknown[] = [];
    page.setImmediate((...args) => ran.push(["first", ...args]), 1, "a");
    const cleared = page.setImmediate(() => ran.push("cleared"));
    page.setImmediate(() => ran.push("third"));
    page.clearImmediate(cleared);
    expect(ran).toEqual([]);
    await settle();
    expect(ran).toEqual([["first", 1, "a"], "third"]);
  });

  it("leaves other messages to the page and runs nothing for another window's message of the same text", async () => {
    const { win, page } = freshWindow();
    provideImmediate(page);
    const heard: unknown[] = [];
    win.addEventListener("message", (event: MessageEvent) => heard.push(event.data));
    let ran = 0;
    page.setImmediate(() => (ran += 1));
    win.dispatchEvent(new MessageEvent("message", { data: "tovra:immediate:1", source: window }));
    expect(ran).toBe(0);
    win.postMessage("the page's own", "*");
    await settle();
    expect(ran).toBe(1);
    expect(heard).toEqual(["tovra:immediate:1", "the page's own"]);
  });

  it("keeps a window's own setImmediate", () => {
    const own = () => 0;
    const page = { setImmediate: own, addEventListener: () => undefined, postMessage: () => undefined };
    provideImmediate(page);
    expect(page.setImmediate).toBe(own);
  });
});
