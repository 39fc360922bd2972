import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { handshake } from "./handshake";

describe("the bridge handshake", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function answerHello(reply: (event: Event) => void) {
    const listener = (event: Event) => reply(event);
    document.addEventListener("tovra-bridge-hello", listener);
    return () => document.removeEventListener("tovra-bridge-hello", listener);
  }

  it("takes the port the bridge script posts to this window and speaks over it", async () => {
    const channel = new MessageChannel();
    const stop = answerHello(() => {
      window.dispatchEvent(new MessageEvent("message", { source: window, data: { tovraBridge: 1, label: "preview-3" }, ports: [channel.port2] }));
    });
    const bridge = await handshake(window, 400);
    stop();
    expect(bridge.inShell).toBe(true);
    expect(bridge.label).toBe("preview-3");

    // The shell's side answers calls and delivers channel messages on the kept port.
    const received: unknown[] = [];
    channel.port1.onmessage = (event) => {
      const { id, cmd, args } = event.data;
      received.push({ cmd, args });
      channel.port1.postMessage(cmd === "engine_call" ? { id, ok: true, value: { result: 1, took: null } } : { id, ok: false, error: "no" });
    };
    const heard: unknown[] = [];
    const { channel: number } = bridge.openChannel((message) => heard.push(message));
    vi.useRealTimers();
    await expect(bridge.invoke("engine_call", { method: "version" })).resolves.toEqual({ result: 1, took: null });
    await expect(bridge.invoke("window_state_read", {})).rejects.toBe("no");
    channel.port1.postMessage({ channel: number, message: { event: "close" } });
    await new Promise((done) => setTimeout(done, 10));
    expect(heard).toEqual([{ event: "close" }]);
    expect(received).toEqual([
      { cmd: "engine_call", args: { method: "version" } },
      { cmd: "window_state_read", args: {} },
    ]);
    channel.port1.close();
  });

  it.each([
    ["from another window", () => ({ source: null, data: { tovraBridge: 1, label: "main" }, ports: [new MessageChannel().port2] })],
    ["without a port", () => ({ source: window, data: { tovraBridge: 1, label: "main" }, ports: [] })],
    ["with two ports", () => ({ source: window, data: { tovraBridge: 1 }, ports: [new MessageChannel().port2, new MessageChannel().port2] })],
    ["without the marker", () => ({ source: window, data: { label: "main" }, ports: [new MessageChannel().port2] })],
  ])("ignores a message %s and runs outside the shell after the wait", async (_name, init) => {
    const stop = answerHello(() => window.dispatchEvent(new MessageEvent("message", init() as MessageEventInit)));
    const result = handshake(window, 400);
    await vi.advanceTimersByTimeAsync(400);
    const bridge = await result;
    stop();
    expect(bridge.inShell).toBe(false);
    await expect(bridge.invoke("engine_call", {})).rejects.toBe("The page is not running inside the app.");
  });
});
