import { describe, expect, it, vi } from "vitest";
import type { Layout, Link } from "../layout-format/format";
import { APP_WORDS, setLanguage, word } from "../words";
import { APP_COMMANDS, checkCommand, readCommandText } from "../sdk/app-commands";
import { execute, type WindowCommands } from "./execute";
import { applyOperation, openLink, showBlock, toggleBlock, toggleLink, type LinkState, type LinkWorld, type Operation } from "./operations";
import { ModuleCommands } from "../sdk/command-registry";

setLanguage("en", APP_WORDS);

describe("command text", () => {
  it.each([
    ["block.next", { command: "block.next" }],
    ["builder.show", { command: "builder.show", args: {} }],
    ["layout.switch:notes", { command: "layout.switch", args: { name: "notes" } }],
    ["shared.set:a:b", { command: "shared.set", args: { key: "a:b" } }],
    ["notes.add:quick", { command: "notes.add", args: "quick" }],
    ["block.toggle:notes", { problem: "block.toggle takes no single value after a colon." }],
    ["block.fold:{\"id\":\"x\"}", { problem: "block.fold takes no single value after a colon." }],
    [{ command: "text.size", args: { size: "bigger" }, title: "Bigger" }, { command: "text.size", args: { size: "bigger" }, title: "Bigger" }],
  ])("%j reads as %j", (text, entry) => {
    expect(readCommandText(text)).toEqual(entry);
  });
});

describe("argument check", () => {
  it("lists the 22 app commands", () => {
    expect(APP_COMMANDS).toHaveLength(22);
  });

  it.each([
    ["link.open", { module: "notes", view: "list", block: "side", shared: { a: 1 } }, undefined],
    ["link.open", { layout: "home" }, undefined],
    ["block.next", undefined, undefined],
    ["text.size", { size: "usual" }, undefined],
    ["nope.thing", {}, 'There is no command "nope.thing".'],
    ["block.next", { extra: 1 }, /^Command "block.next" got wrong arguments: args: /],
    ["text.size", { size: "huge" }, /got wrong arguments: size: /],
    ["link.open", { module: "notes" }, /got wrong arguments/],
    ["builder.show", { bundled: false }, /bundled/],
  ])("%s %j", (command, args, problem) => {
    const said = checkCommand(command, args, word);
    if (problem === undefined) expect(said).toBeUndefined();
    else if (typeof problem === "string") expect(said).toBe(problem);
    else expect(said).toMatch(problem);
  });

  // Making every command's schema is a good part of the index script's run before the window's
  // first draw, which checks only the built-in keys' commands.
  it("makes a command's schema only when that command is first checked", async () => {
    let made = 0;
    vi.resetModules();
    vi.doMock("zod", async (importOriginal) => {
      const real = await importOriginal<typeof import("zod")>();
      const strictObject: typeof real.strictObject = (...args) => (made++, real.strictObject(...args));
      return { ...real, strictObject };
    });
    try {
      const fresh = await import("../sdk/app-commands");
      expect(made).toBe(0);
      expect(fresh.checkCommand("text.size", { size: "usual" }, word)).toBeUndefined();
      expect(fresh.checkCommand("text.size", { size: "huge" }, word)).toMatch(/got wrong arguments: size: /);
      expect(made).toBe(1);
      expect(fresh.checkCommand("block.next", { extra: 1 }, word)).toMatch(/got wrong arguments/);
      expect(made).toBe(2);
    } finally {
      vi.doUnmock("zod");
      vi.resetModules();
    }
  });
});

describe("module commands", () => {
  it("runs a fork's handler over the original's, and the latest of each", () => {
    const registry = new ModuleCommands();
    const ran: string[] = [];
    registry.register({ module: "notes", view: "list", forkOf: null }, "add", () => ran.push("notes"));
    const dropFork = registry.register({ module: "my-notes", view: "list", forkOf: "notes" }, "add", () => ran.push("fork"));
    expect(registry.run("notes.add", {})).toEqual({ ran: true, result: 1 });
    dropFork();
    registry.run("notes.add", {});
    expect(ran).toEqual(["fork", "notes"]);
    expect(registry.has(".add")).toBe(false);
    expect(registry.has("notes")).toBe(false);
  });
});

// The executor driving the link and block operations as a reducer over the window state.
const layout: Layout = {
  root: {
    id: "root",
    type: "row",
    children: [
      { id: "side", type: "block", content: { module: "notes", view: "list" } },
      { id: "main", type: "block", content: { target: true, start: { module: "home", view: "today" } } },
    ],
  },
  floating: [
    { id: "clock", content: { module: "clock", view: "face" } },
    { id: "chat", content: { module: "chat", view: "talk" }, panel: "right", hidden: true },
  ],
};

function windowFor(options: { off?: string[] } = {}) {
  let state: LinkState = { openLinks: {}, lastLinks: {}, hiddenBlocks: {} };
  let back: Record<string, Link | null | undefined> = {};
  const shared = new Map<string, unknown>();
  const focused: string[] = [];
  const world = (): LinkWorld => ({
    layout,
    layouts: { main: layout },
    state,
    back,
    canStillOpen: () => true,
    checkBeforeOpen: (link) => ("module" in link && options.off?.includes(link.module) ? word("problem.moduleOff", { module: link.module }) : undefined),
    say: word,
  });
  const apply = (operation: Operation) => {
    if ("problem" in operation) return operation.problem;
    ({ state, back } = applyOperation(state, back, operation));
    if (operation.focus) focused.push(operation.focus);
  };
  const commands = {
    openLink: (link: Link, block: string | undefined, whereShown: boolean) => apply(openLink(world(), link, block, whereShown)),
    toggleLink: (link: Link, block: string | undefined) => apply(toggleLink(world(), link, block)),
    toggleBlock: (target: object) => apply(toggleBlock(world(), target)),
    showBlock: (target: object) => apply(showBlock(world(), target)),
    shared: (key: string) => shared.get(key),
    setShared: (key: string, value: unknown) => void shared.set(key, value),
  } as unknown as WindowCommands;
  const registry = new ModuleCommands();
  return {
    run: (command: string, args?: unknown) => execute(command, args, commands, registry, word),
    state: () => state,
    back: () => back,
    shared,
    focused,
  };
}

describe("executor", () => {
  it("toggles a link back to what the target showed before, then opens it again", () => {
    const win = windowFor();
    win.run("link.open", { module: "mail", view: "inbox" });
    expect(win.state().openLinks.main).toEqual({ module: "mail", view: "inbox" });
    win.run("link.toggle", { module: "notes", view: "edit" });
    expect(win.state().openLinks.main).toEqual({ module: "notes", view: "edit" });
    win.run("link.toggle", { module: "notes", view: "edit" });
    expect(win.state().openLinks.main).toEqual({ module: "mail", view: "inbox" });
    expect(win.back().main).toBeUndefined();
    win.run("link.toggle", { module: "notes", view: "edit" });
    expect(win.state().openLinks.main).toEqual({ module: "notes", view: "edit" });
    expect(win.state().lastLinks.main).toEqual({ "mail/inbox": { module: "mail", view: "inbox" }, "notes/edit": { module: "notes", view: "edit" } });
  });

  it("sets shared values only when the link opened", () => {
    const win = windowFor({ off: ["mail"] });
    expect(win.run("link.open", { module: "mail", view: "inbox", shared: { a: 1 } })).toBe('Module "mail" is turned off.');
    expect(win.shared.has("a")).toBe(false);
    win.run("link.open", { module: "notes", view: "edit", shared: { a: 1 } });
    expect(win.shared.get("a")).toBe(1);
  });

  it("refuses to toggle an overlay and names missing blocks", () => {
    const win = windowFor();
    expect(win.run("block.toggle", { id: "clock" })).toBe("This block is an overlay and opens itself.");
    expect(win.run("block.toggle", { id: "nowhere" })).toBe("This layout has no nowhere block");
    expect(win.run("link.open", { layout: "x", block: "side" })).toBe('Block "side" is not a target.');
  });

  it("hides a block and moves the focus to the target, shows it and focuses it", () => {
    const win = windowFor();
    win.run("block.toggle", { module: "notes", view: "list" });
    expect(win.state().hiddenBlocks.side).toBe(true);
    win.run("block.toggle", { id: "chat" });
    expect(win.state().hiddenBlocks.chat).toBe(false);
    expect(win.focused).toEqual(["main", "chat"]);
  });

  it("reveals a view where it shows instead of opening it again", () => {
    const win = windowFor();
    win.run("link.open", { module: "chat", view: "talk", whereShown: true });
    expect(win.state().hiddenBlocks.chat).toBe(false);
    expect(win.state().openLinks.main).toBeUndefined();
  });

  it("flips shared values and reports unknown commands", () => {
    const win = windowFor();
    win.run("shared.toggle", { key: "keyHints" });
    expect(win.shared.get("keyHints")).toBe(true);
    expect(win.run("notes.nothing")).toBe("Unknown command notes.nothing");
  });

  it("hands app commands their effects", () => {
    const effects = { showBundled: vi.fn(), showBuilder: vi.fn(), stepTextSize: vi.fn(), runAction: vi.fn() } as unknown as WindowCommands;
    const registry = new ModuleCommands();
    execute("builder.show", { bundled: true, draft: "hi" }, effects, registry, word);
    execute("builder.show", { toggle: true }, effects, registry, word);
    execute("text.size", { size: "bigger" }, effects, registry, word);
    execute("module.action", { module: "notes", action: "tidy" }, effects, registry, word);
    expect(effects.showBundled).toHaveBeenCalledWith("builder", { draft: "hi" });
    expect(effects.showBuilder).toHaveBeenCalledWith(undefined, true);
    expect(effects.stepTextSize).toHaveBeenCalledWith("bigger");
    expect(effects.runAction).toHaveBeenCalledWith("notes", "tidy", "tidy");
  });
});
