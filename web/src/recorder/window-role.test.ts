import { describe, expect, it, vi } from "vitest";
import { FakeBridge, settle } from "../test/fake-bridge";
import { EngineTransport } from "../transport";
import { InteractionRecorder } from "./recorder";
import { FakeClock } from "./fake-clock";
import { attachWindow, type Executor } from "./window-role";

const say = (key: string, params?: Record<string, unknown>) =>
  ({
    "shell.unknownCommand": `Unknown command ${params?.command}`,
    "sdk.command.wrongArguments": `Command "${params?.command}" got wrong arguments: ${params?.details}`,
  })[key] ?? key;

function attached(execute: Executor, inShell = true) {
  const bridge = new FakeBridge(inShell);
  const transport = new EngineTransport(bridge);
  const recorder = new InteractionRecorder(new FakeClock());
  let shown = 0;
  const stop = attachWindow(transport, execute, () => recorder.snapshot(), { shown: async () => void shown++, say });
  const channel = async () => {
    await settle(10);
    const [subscribe] = bridge.commands("engine_subscribe");
    return subscribe.channel as number;
  };
  const answers = () => bridge.commands("engine_call").filter((call) => call.method === "shell.answer").map((call) => call.params);
  return { bridge, stop, channel, answers, shownCount: () => shown };
}

describe("the window role", () => {
  it("attaches as the window, telling whether it runs in a browser, and answers the snapshot", async () => {
    const { bridge, channel, answers } = attached(() => undefined, false);
    const open = await channel();
    expect(bridge.commands("engine_subscribe")[0]).toMatchObject({ method: "shell.attach", params: { role: "window", browser: true } });
    bridge.event(open, { kind: "performance", id: 7 });
    await settle(10);
    expect(answers()).toEqual([{ id: 7, result: { slowFramesPerMinute: 0, views: [], webPages: [], lastSwitch: null, interactions: [] } }]);
  });

  it("runs commands and answers their problem or null, after the window had its moment", async () => {
    const execute = vi.fn<Executor>((command) => {
      if (command === "layout.switch") return undefined;
      if (command === "theme.switch") return Promise.resolve("There is no theme \"x\".");
      if (command === "app.recover") throw new Error("could not set the files aside");
      if (command === "notes.add") return Promise.reject(new Error("the note is gone"));
      return "Unknown command " + command;
    });
    const { bridge, channel, answers, shownCount } = attached(execute);
    const open = await channel();
    const requests: Array<[unknown, unknown]> = [
      ["layout.switch", { name: "home" }],
      ["theme.switch", { name: "x" }],
      ["app.recover", undefined],
      ["notes.add", { title: "T" }],
      ["nothing.here", {}],
    ];
    requests.forEach(([command, args], id) => bridge.event(open, { kind: "command", id, command, args }));
    await settle(20);
    // Each is answered when it is done, so in any order.
    expect(answers().sort((a, b) => (a as { id: number }).id - (b as { id: number }).id)).toEqual([
      { id: 0, result: null },
      { id: 1, problem: 'There is no theme "x".' },
      { id: 2, problem: "could not set the files aside" },
      { id: 3, problem: "the note is gone" },
      { id: 4, problem: "Unknown command nothing.here" },
    ]);
    expect(execute.mock.calls[2]).toEqual(["app.recover", {}]);
    expect(shownCount()).toBe(5);
  });

  it("answers the argument schema's problem without running an app command given wrong arguments", async () => {
    const execute = vi.fn<Executor>(() => undefined);
    const { bridge, channel, answers } = attached(execute);
    const open = await channel();
    bridge.event(open, { kind: "command", id: 1, command: "layout.switch", args: {} });
    bridge.event(open, { kind: "command", id: 2, command: "text.size", args: { size: "huge" } });
    bridge.event(open, { kind: "command", id: 3, command: 42 });
    await settle(20);
    expect(execute).not.toHaveBeenCalled();
    const [missing, wrong, noName] = answers() as Array<{ id: number; problem: string }>;
    expect(missing.problem).toMatch(/^Command "layout.switch" got wrong arguments: name: /);
    expect(wrong.problem).toMatch(/^Command "text.size" got wrong arguments: size: /);
    expect(noName).toEqual({ id: 3, problem: "Unknown command 42" });
  });

  it("ignores events that are not requests, and stops answering once stopped", async () => {
    let finish: (value: unknown) => void = () => undefined;
    const { bridge, channel, answers, stop } = attached(() => new Promise((resolve) => (finish = resolve)));
    const open = await channel();
    for (const event of [null, "performance", [1], { kind: "performance" }, { kind: "other", id: 1 }]) bridge.event(open, event);
    bridge.event(open, { kind: "command", id: 9, command: "block.next", args: {} });
    await settle(10);
    stop();
    finish(undefined);
    await settle(10);
    expect(answers()).toEqual([]);
    expect(bridge.commands("engine_unsubscribe")).toHaveLength(1);
  });

  it("writes a failed answer to the console", async () => {
    const problems = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { bridge, channel } = attached(() => undefined);
    const open = await channel();
    bridge.handlers.engine_call = () => Promise.reject({ message: "engine gone" });
    bridge.event(open, { kind: "performance", id: 1 });
    await settle(10);
    expect(problems).toHaveBeenCalledWith("failed to answer the engine", expect.anything());
  });
});
