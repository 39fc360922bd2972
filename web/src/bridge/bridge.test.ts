import { afterEach, describe, expect, it, vi } from "vitest";
import { handshake } from "./handshake";

// Plays the shell's bridge script: takes the node of the first hello, labels it, and answers
// calls (a task later, as the shell does) through the node.
function shellSide(label: string, answer: (cmd: string, args: unknown) => { ok: boolean; value?: unknown; error?: unknown }) {
  let node: Element | null = null;
  const received: { cmd: string; args: unknown }[] = [];
  const tell = (data: unknown) => {
    node!.setAttribute("data-answer", typeof data === "string" ? data : JSON.stringify(data));
    node!.dispatchEvent(new Event("tovra-bridge-answer"));
  };
  const hello = (event: Event) => {
    const given = (event as FocusEvent).relatedTarget;
    if (node || !(given instanceof Element) || given.isConnected) return;
    node = given;
    node.addEventListener("tovra-bridge-call", () => {
      const { id, cmd, args } = JSON.parse(node!.getAttribute("data-call")!);
      node!.removeAttribute("data-call");
      received.push({ cmd, args });
      const reply = answer(cmd, args);
      setTimeout(() => tell({ id, ...reply }));
    });
    node.setAttribute("data-label", label);
  };
  document.addEventListener("tovra-bridge-hello", hello);
  return { received, tell, node: () => node, stop: () => document.removeEventListener("tovra-bridge-hello", hello) };
}

describe("the bridge handshake", () => {
  let stop = () => undefined as void;
  afterEach(() => stop());

  it("hands the shell a private node at once and speaks through it", async () => {
    const shell = shellSide("preview-3", (cmd) =>
      cmd === "engine_call" ? { ok: true, value: { result: 1, took: null } } : { ok: false, error: "no" },
    );
    stop = shell.stop;
    const bridge = await handshake(window);
    expect(bridge.inShell).toBe(true);
    expect(bridge.label).toBe("preview-3");
    expect(shell.node()?.isConnected).toBe(false);

    const heard: unknown[] = [];
    const { channel } = bridge.openChannel((message) => heard.push(message));
    const calls = [bridge.invoke("engine_call", { method: "version" }), bridge.invoke("window_state_read", {})];
    // The calls reached the shell's side before anything was awaited.
    expect(shell.received).toEqual([
      { cmd: "engine_call", args: { method: "version" } },
      { cmd: "window_state_read", args: {} },
    ]);
    await expect(calls[0]).resolves.toEqual({ result: 1, took: null });
    await expect(calls[1]).rejects.toBe("no");
    shell.tell(`{"channels":[[${channel},{"event":"close"}]]}`);
    expect(heard).toEqual([{ event: "close" }]);
  });

  it("runs outside the shell, without waiting, when nothing answers the hello", async () => {
    const bridge = await handshake(window);
    expect(bridge.inShell).toBe(false);
    await expect(bridge.invoke("engine_call", {})).rejects.toBe("The page is not running inside the app.");
  });

  it("passes over answers it cannot use and keeps going", async () => {
    const shell = shellSide("main", () => ({ ok: true, value: "fine" }));
    stop = shell.stop;
    const bridge = await handshake(window);
    const heard: unknown[] = [];
    const { channel, close } = bridge.openChannel((message) => heard.push(message));
    const junk = ["not json", "null", "7", '{"id":999,"ok":true,"value":1}', '{"channels":[[12345,1]]}', '{"channels":[1,[null,2]]}', "{}"];
    for (const text of junk)
      shell.tell(text);
    expect(heard).toEqual([]);
    await expect(bridge.invoke("engine_call", { method: "version" })).resolves.toBe("fine");
    close();
    shell.tell({ channels: [[channel, "late"]] });
    expect(heard).toEqual([]);
  });

  it("hands a batch to its channels in order, past closed channels and listeners that throw", async () => {
    const shell = shellSide("main", () => ({ ok: true, value: null }));
    stop = shell.stop;
    const bridge = await handshake(window);
    const heard: string[] = [];
    const a = bridge.openChannel((message) => {
      heard.push(`a ${JSON.stringify(message)}`);
      if (message === "last") a.close();
    });
    const b = bridge.openChannel((message) => {
      if (message === "throw") throw new Error("a listener failed");
      heard.push(`b ${JSON.stringify(message)}`);
    });
    const reported = vi.fn();
    vi.stubGlobal("reportError", reported);
    try {
      shell.tell({ channels: [[a.channel, 1], [b.channel, "throw"], [b.channel, 2], [a.channel, "last"], [a.channel, 3], [b.channel, 4]] });
      expect(heard).toEqual(["a 1", "b 2", 'a "last"', "b 4"]);
      expect(reported).toHaveBeenCalledTimes(1);
      expect(reported.mock.calls[0][0]).toHaveProperty("message", "a listener failed");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("lets a channel listener call the shell while a message is handed to it", async () => {
    const shell = shellSide("main", (cmd) => ({ ok: true, value: cmd }));
    stop = shell.stop;
    const bridge = await handshake(window);
    const answers: Promise<unknown>[] = [];
    const { channel } = bridge.openChannel(() => answers.push(bridge.invoke("engine_unsubscribe", { id: 1 })));
    shell.tell({ channels: [[channel, { event: "close" }]] });
    shell.tell({ channels: [[channel, { event: "close" }]] });
    await expect(Promise.all(answers)).resolves.toEqual(["engine_unsubscribe", "engine_unsubscribe"]);
  });
});
