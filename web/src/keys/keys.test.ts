import { describe, expect, it, vi } from "vitest";
import { APP_WORDS, setLanguage, word } from "../words";
import { bindingsOf, builtInKeys, installKeyDispatch, keyHints, keyLabel, keySources, listedKeys, matchKey, normalKey, type Binding, type DispatchContext } from ".";

setLanguage("en", APP_WORDS);

describe("key text", () => {
  it.each([
    [" Shift+Mod+K ", "mod+shift+k"],
    ["ctrl+mod+cmd+a", "mod+cmd+ctrl+a"],
    ["mod++", "mod+plus"],
    ["+", "plus"],
    ["alt+alt+F12", "alt+f12"],
    ["mod+/", "mod+/"],
    ["hyper+a", null],
    ["mod+", null],
    ["f21", null],
    ["mod+ab", null],
  ])("%j is %j", (text, normal) => {
    expect(normalKey(text)).toBe(normal);
  });

  it.each([
    ["mod+shift+k", true, "⇧⌘K"],
    ["ctrl+alt+escape", true, "⌃⌥Esc"],
    ["mod+shift+k", false, "Ctrl+Shift+K"],
    ["cmd+ctrl+pageup", false, "Ctrl+Meta+Page Up"],
    ["arrowleft", false, "←"],
    ["mod+plus", false, "Ctrl++"],
    ["f6", false, "F6"],
  ])("label of %s (mac %s) is %s", (key, mac, label) => {
    expect(keyLabel(key, mac)).toBe(label);
  });
});

const press = (key: string, code: string, held: Partial<Record<"metaKey" | "ctrlKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
  key,
  code,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...held,
});
const bound = (...keys: string[]) => keys.map((key) => ({ key }));

describe("matching", () => {
  it.each([
    ["mac: mod+/ by character with Shift held", press("/", "Digit7", { metaKey: true, shiftKey: true }), bound("mod+/"), true, "mod+/"],
    ["mac: mod+shift+/ by position on a US keyboard", press("?", "Slash", { metaKey: true, shiftKey: true }), bound("mod+shift+/"), true, "mod+shift+/"],
    ["letters need Shift exactly", press("K", "KeyK", { ctrlKey: true, shiftKey: true }), bound("mod+k"), false, undefined],
    ["elsewhere mod is Control", press("k", "KeyK", { ctrlKey: true }), bound("mod+k"), false, "mod+k"],
    ["on macOS mod is Command", press("k", "KeyK", { ctrlKey: true }), bound("mod+k"), true, undefined],
    ["plus typed with Shift", press("+", "Equal", { ctrlKey: true, shiftKey: true }), bound("mod+plus"), false, "mod+plus"],
    ["position for another layout", press("ö", "Semicolon", { ctrlKey: true }), bound("mod+;"), false, "mod+;"],
    ["character wins over position", press("z", "KeyY", { ctrlKey: true }), bound("mod+y", "mod+z"), false, "mod+z"],
    ["space", press(" ", "Space"), bound("space"), false, "space"],
  ])("%s", (_, event, bindings, mac, key) => {
    expect(matchKey(event, bindings, mac)?.key).toBe(key);
  });
});

const module = (id: string, keys: Record<string, unknown>) => ({ id, keys });

describe("key tables", () => {
  it("lets keys.json unbind a built-in key past a layout binding", () => {
    const sources = keySources({
      say: word,
      modules: [],
      layoutName: "main",
      layoutKeys: { f6: "block.focusTarget" },
      keysJson: { global: { f6: null } },
    });
    expect(bindingsOf(sources, word).find((binding) => binding.key === "f6")).toBeUndefined();
  });

  it("skips bad bindings, keeps the earlier one, and never binds the recovery chord", () => {
    const sources = keySources({
      say: word,
      modules: [module("notes", { "mod+n": "notes.add", "mod+j": "layout.switch:notes", "mod+alt+shift+escape": "block.next" })],
      layoutName: "main",
      layoutKeys: { "mod+j": "block.fold:{}", "ctrl+alt+shift+escape": "block.next", "mod+x": { command: "text.size", args: { size: "huge" } }, "mod+y": { command: "a.b", extra: 1 } },
      keysJson: { "mod:notes": { "mod+n": "notes.other" } },
      focusedModule: "notes",
    });
    const bindings = bindingsOf(sources, word);
    const of = (key: string) => bindings.find((binding) => binding.key === key);
    expect(of("mod+j")?.action).toEqual({ command: "layout.switch", args: { name: "notes" } });
    expect(of("mod+n")).toEqual({ key: "mod+n", action: { command: "notes.other" }, from: "keys.json" });
    expect(of("ctrl+alt+shift+escape")).toBeUndefined();
    expect(of("mod+alt+shift+escape")).toBeUndefined();
    expect(of("mod+x")).toBeUndefined();
    expect(of("mod+y")).toBeUndefined();
    expect(bindings.at(-1)?.key).toBe("mod+n");
  });

  it("gives a binding that two tables share an action of its own in each, a module's title staying its own", () => {
    const shared = { command: "notes.add" };
    const sources = [
      { from: "notes", table: { "mod+n": shared }, title: () => "New note" },
      { from: "keys.json", table: { "mod+m": shared, "mod+k": "notes.add", "mod+l": "notes.add" } },
    ];
    const bindings = bindingsOf(sources, word);
    expect(bindings.map((binding) => [binding.key, binding.action.title])).toEqual([
      ["mod+n", "New note"],
      ["mod+m", undefined],
      ["mod+k", undefined],
      ["mod+l", undefined],
    ]);
    expect(new Set(bindings.map((binding) => binding.action)).size).toBe(4);
  });

  it("lists keys with the app's last, the recovery chord included, and hints by command", () => {
    const sources = keySources({ say: word, modules: [module("notes", { "mod+n": { command: "text.size", args: { size: "usual" } } })], layoutName: "main", keysJson: {} });
    const listed = listedKeys(sources, (action) => action.command !== "block.next", word);
    expect(listed.map((entry) => entry.key)).toEqual(["mod+n", "mod+=", "mod+plus", "mod+-", "mod+0", "ctrl+alt+shift+escape"]);
    expect(listed[0].description).toBe("Make text the usual size");
    expect(listed.at(-1)).toMatchObject({ command: "app.recover", description: "Bring back the app's shortcuts and layout" });
    const hints = keyHints(bindingsOf(sources, word), false);
    expect(hints.get('text.size {"size":"bigger"}')).toBe("Ctrl+=");
    expect(Object.keys(builtInKeys(word))).toContain("f6");
  });
});

describe("dispatch", () => {
  const table: Binding[] = [
    { key: "a", action: { command: "notes.add" }, from: "notes" },
    { key: "f6", action: { command: "block.next" }, from: "app" },
    { key: "mod+c", action: { command: "notes.copy" }, from: "notes" },
    { key: "mod+=", action: { command: "text.size", args: { size: "bigger" } }, from: "app" },
  ];
  function setUp(extra: Partial<DispatchContext> = {}) {
    const execute = vi.fn((_command: string, _args: unknown): void | string => undefined);
    const bindings = vi.fn((_focused: string | null) => table);
    const context: DispatchContext = {
      mac: false,
      bindings,
      available: () => true,
      moduleOf: (command) => (command.startsWith("notes.") ? "notes" : null),
      execute,
      toast: vi.fn(),
      ...extra,
    };
    const stop = installKeyDispatch(window, () => context);
    document.body.innerHTML = `<div data-module="notes"><input id="field"><button id="button">b</button><dialog id="dialog"></dialog></div>`;
    const send = (id: string, init: KeyboardEventInit) => {
      const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
      const element = document.getElementById(id)!;
      element.focus();
      element.dispatchEvent(event);
      return event;
    };
    return { execute, stop, send, bindings };
  }

  it("guards text fields but lets function keys through", () => {
    const { execute, stop, send, bindings } = setUp();
    expect(send("field", { key: "a", code: "KeyA" }).defaultPrevented).toBe(false);
    expect(send("field", { key: "c", code: "KeyC", ctrlKey: true }).defaultPrevented).toBe(false);
    // A modifier on its own, in a field or not, is no binding.
    expect(send("field", { key: "Control", code: "ControlLeft", ctrlKey: true }).defaultPrevented).toBe(false);
    expect(send("button", { key: "Shift", code: "ShiftLeft", shiftKey: true }).defaultPrevented).toBe(false);
    // What the field keeps is typed without the bindings being built at all: typing stays cheap.
    expect(bindings).not.toHaveBeenCalled();
    expect(send("field", { key: "F6", code: "F6" }).defaultPrevented).toBe(true);
    expect(bindings).toHaveBeenCalledWith("notes");
    expect(send("button", { key: "a", code: "KeyA" }).defaultPrevented).toBe(true);
    expect(execute.mock.calls.map((call) => call[0])).toEqual(["block.next", "notes.add"]);
    stop();
  });

  it("swallows repeats except for text size, and leaves a refused press alone", () => {
    const { execute, stop, send } = setUp();
    expect(send("button", { key: "F6", code: "F6", repeat: true }).defaultPrevented).toBe(true);
    expect(execute).not.toHaveBeenCalled();
    send("button", { key: "=", code: "Equal", ctrlKey: true, repeat: true });
    expect(execute).toHaveBeenCalledWith("text.size", { size: "bigger" });
    execute.mockReturnValueOnce("no");
    expect(send("button", { key: "a", code: "KeyA" }).defaultPrevented).toBe(false);
    stop();
  });

  it("lets only the dialog's module and text size through while its dialog is open", () => {
    const { execute, stop, send } = setUp();
    (document.getElementById("dialog") as HTMLDialogElement).setAttribute("open", "");
    send("button", { key: "F6", code: "F6" });
    send("button", { key: "a", code: "KeyA" });
    expect(execute.mock.calls.map((call) => call[0])).toEqual(["notes.add"]);
    stop();
  });
});
