import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { CommandContext, NO_COMMANDS } from "../contexts";
import { bubblePlaces } from "./bubble-runs";
import { closeOpenMarkdown } from "./close-markdown";
import { AgentComposer, ESCAPE_ARMED_MS, useReplyBox } from "./composer";
import { useDraftFiles, useFileDrop } from "./files";
import { pasteTakesFiles } from "./paste";
import { ChatScroll } from "./scroll";
import { Bubbles } from "./bubbles";
import { BackToConversation, ChatStart } from "./start";
import { AgentSteps, ApprovalCard, ChangeSummary } from "./steps";

beforeAll(() => startWords());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("closeOpenMarkdown", () => {
  it.each([
    ["open strong emphasis", "Hello **bold", "Hello **bold**"],
    ["open code span", "run `npm te", "run `npm te`"],
    ["a code span opened at the very end", "run `", "run "],
    ["a link whose address is arriving", "see [the docs](http://x", "see the docs"],
    ["a lone opening ** at the end", "Hello **", "Hello "],
    ["an open fence", "```js\nconst a = **b", "```js\nconst a = **b"],
    ["a closed fence, then open emphasis", "```\ncode\n```\n*it", "```\ncode\n```\n*it*"],
    ["nested emphasis closed innermost first", "**a *b", "**a *b***"],
    ["closed emphasis left alone", "**a** and *b*", "**a** and *b*"],
    ["an escaped asterisk", "a \\*b", "a \\*b"],
    ["asterisks inside a code span", "`a **b` c", "`a **b` c"],
    ["a finished link", "[a](http://x) **b", "[a](http://x) **b**"],
    ["closers before trailing blanks", "**bold ", "**bold** "],
    ["only the last block is repaired", "**one\n\n**two", "**one\n\n**two**"],
    ["a list item is its own block", "- **a\n- b", "- **a\n- b"],
    ["a marker left bare once a code span goes", "text **`", "text "],
  ])("%s", (_, text, repaired) => {
    expect(closeOpenMarkdown(text)).toBe(repaired);
  });

  it("never throws on odd input", () => {
    for (const odd of ["", "*", "**", "`", "[", "](", "\\", "***", "``` ", undefined, null, 3] as unknown[]) {
      expect(() => closeOpenMarkdown(odd as string)).not.toThrow();
    }
  });
});

describe("the paste rule", () => {
  it.each([
    ["a file whose clipboard text is its name", ["photo.png"], "photo.png", true],
    ["a file with no text", ["photo.png"], "", true],
    ["names on their own lines, blank lines around", ["a.png", "b.pdf"], "a.png\r\n\r\n  b.pdf \n", true],
    ["text that mentions the file among other lines", ["a.png"], "see a.png\nbelow", false],
    ["a line that is not a name", ["a.png"], "a.png\nnotes", false],
    ["no files", [], "anything", false],
  ])("%s", (_, names, text, takes) => {
    expect(pasteTakesFiles(names, text)).toBe(takes);
  });
});

describe("bubble runs and time marks", () => {
  const at = (time: string, extra: object = {}) => ({ at: new Date(`2026-03-02T${time}:00`), sender: "Anna", ...extra });

  it("breaks a run after five minutes under one day mark", () => {
    const places = bubblePlaces([at("10:00"), at("10:04"), at("10:10")]);
    expect(places.map((place) => place.mark)).toEqual(["day", null, null]);
    expect(places.map((place) => [place.starts, place.ends])).toEqual([
      [true, false],
      [false, true],
      [true, true],
    ]);
  });

  it("marks a new day and an hour's quiet, and breaks runs on a new sender or side", () => {
    const places = bubblePlaces([
      at("10:00"),
      at("11:00"),
      at("11:01", { sender: "Bo" }),
      at("11:02", { mine: true, sender: undefined }),
      { at: new Date("2026-03-03T09:00:00"), mine: true },
      { at: "not a time", mine: true },
    ]);
    expect(places.map((place) => place.mark)).toEqual(["day", "time", null, null, "day", null]);
    expect(places.map((place) => place.starts)).toEqual([true, true, true, true, true, false]);
    expect(places.map((place) => place.ends)).toEqual([true, true, true, true, false, true]);
  });
});

function Composer(props: Partial<Parameters<typeof AgentComposer>[0]> & { initial?: string }) {
  const [text, setText] = useState(props.initial ?? "");
  return <AgentComposer label="Message" value={text} onChange={setText} {...props} />;
}

const input = () => screen.getByRole("textbox", { name: "Message" });

describe("AgentComposer", () => {
  it("sends on Enter only with something to send, never on a repeat or while composing", () => {
    const onSend = vi.fn();
    const { rerender } = render(<Composer onSend={onSend} initial="  " />);
    fireEvent.keyDown(input(), { key: "Enter" });
    expect(onSend).not.toHaveBeenCalled();
    rerender(<Composer onSend={onSend} initial="  " attached={<span>a.png</span>} />);
    fireEvent.keyDown(input(), { key: "Enter" });
    expect(onSend).toHaveBeenLastCalledWith("  ");
    fireEvent.change(input(), { target: { value: "hi" } });
    fireEvent.keyDown(input(), { key: "Enter", repeat: true });
    fireEvent.keyDown(input(), { key: "Enter", keyCode: 229 });
    fireEvent.keyDown(input(), { key: "Enter", isComposing: true });
    fireEvent.keyDown(input(), { key: "Enter", shiftKey: true });
    expect(onSend).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(input(), { key: "Enter" });
    expect(onSend).toHaveBeenLastCalledWith("hi");
    expect(document.activeElement).toBe(input());
  });

  it("does not send while disabled, and the send button follows", () => {
    const onSend = vi.fn();
    render(<Composer onSend={onSend} initial="hi" disabled />);
    fireEvent.keyDown(input(), { key: "Enter" });
    expect(onSend).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Send" })).toHaveProperty("disabled", true);
  });

  it("stops on a second Escape within three seconds while busy", () => {
    vi.useFakeTimers();
    const onStop = vi.fn();
    const outer = vi.fn();
    render(
      <div onKeyDown={outer}>
        <Composer onStop={onStop} busy />
      </div>,
    );
    const hint = () => document.querySelector(".ui-agent-composer-hint")!;
    fireEvent.keyDown(input(), { key: "Escape" });
    expect(hint().textContent).toBe("Press Esc again to stop");
    expect(hint().getAttribute("role")).toBe("status");
    fireEvent.keyDown(input(), { key: "Escape", repeat: true });
    expect(onStop).not.toHaveBeenCalled();
    fireEvent.keyDown(input(), { key: "Escape" });
    expect(onStop).toHaveBeenCalledTimes(1);
    expect(hint().textContent).toBe("");
    expect(outer).not.toHaveBeenCalled();

    fireEvent.keyDown(input(), { key: "Escape" });
    act(() => void vi.advanceTimersByTime(ESCAPE_ARMED_MS + 1_000));
    expect(hint().textContent).toBe("");
    fireEvent.keyDown(input(), { key: "Escape" });
    expect(onStop).toHaveBeenCalledTimes(1);
    expect(hint().textContent).toBe("Press Esc again to stop");
  });

  it("lets the arming lapse when the work ends", () => {
    const onStop = vi.fn();
    const { rerender } = render(<Composer onStop={onStop} busy />);
    fireEvent.keyDown(input(), { key: "Escape" });
    rerender(<Composer onStop={onStop} busy={false} />);
    rerender(<Composer onStop={onStop} busy />);
    fireEvent.keyDown(input(), { key: "Escape" });
    expect(onStop).not.toHaveBeenCalled();
  });

  it.each([
    ["working", { busy: true }, "Write more", ["Stop", "Send"]],
    ["stopped", { stopped: true, onContinue: () => undefined }, "Ask", ["Continue", "Send"]],
    ["ready", {}, "Ask", ["Send"]],
  ])("shows its %s state", (state, props, placeholder, buttons) => {
    const { container } = render(<Composer placeholder="Ask" {...props} />);
    expect(container.querySelector(".ui-agent-composer")?.getAttribute("data-state")).toBe(state);
    expect(input().getAttribute("placeholder")).toBe(placeholder);
    const bar = [...container.querySelectorAll(".ui-agent-composer-end button")].map((button) => button.textContent);
    expect(bar).toEqual(buttons);
    const status = container.querySelector(".ui-agent-composer-status");
    expect(status?.getAttribute("data-state") ?? null).toBe(state === "ready" ? null : state);
  });

  it("attaches pasted files only when the pasted text names nothing else", () => {
    const onAttach = vi.fn();
    render(<Composer onAttach={onAttach} />);
    const file = new File(["x"], "photo.png", { type: "image/png" });
    const paste = (text: string) => {
      const event = new Event("paste", { bubbles: true, cancelable: true });
      Object.assign(event, { clipboardData: { files: [file], getData: () => text } });
      input().dispatchEvent(event);
      return event;
    };
    expect(paste("photo.png").defaultPrevented).toBe(true);
    expect(onAttach).toHaveBeenCalledWith([file]);
    expect(paste("look at photo.png\nplease").defaultPrevented).toBe(false);
    expect(onAttach).toHaveBeenCalledTimes(1);
  });

  it.each([
    { owner: "one that refuses every change", given: (text: string) => ({ value: "", text }), shown: "" },
    { owner: "one that rewrites what it gets", given: (text: string) => ({ value: text.toUpperCase(), text }), shown: "HI" },
    { owner: "none: the composer keeps its own", given: null, shown: "hi" },
  ])("keeps its box to what its owner holds, with $owner", async ({ given, shown }) => {
    const heard: string[] = [];
    function Owned() {
      const [value, setValue] = useState("");
      return <AgentComposer label="Message" value={value} onChange={(text) => (heard.push(text), setValue(given!(text).value))} />;
    }
    render(given ? <Owned /> : <AgentComposer label="Message" onChange={(text) => heard.push(text)} />);
    const box = input() as HTMLTextAreaElement;
    await act(async () => {
      fireEvent.change(box, { target: { value: "h" } });
    });
    await act(async () => {
      fireEvent.change(box, { target: { value: box.value + "i" } });
    });
    expect(box.value).toBe(shown);
    expect(heard.at(-1)).toBe(given ? (shown === "" ? "i" : "Hi") : "hi");
    // The hidden copy that sets the box's height holds what the box shows.
    expect(document.querySelector(".ui-growing-text-copy")!.textContent).toBe(`${shown === "" ? "" : shown} `);
  });

  it("keeps in its hidden copy, which gives the box its height, the text or else the placeholder", async () => {
    render(<Composer placeholder="Ask anything" />);
    const copy = document.querySelector(".ui-growing-text-copy")!;
    expect(copy.textContent).toBe("Ask anything ");
    await act(async () => {
      fireEvent.change(input(), { target: { value: "one\ntwo\n" } });
    });
    // A trailing line break has its line in the copy.
    expect(copy.textContent).toBe("one\ntwo\n ");
  });

  it("draws the parts that read its reply box on each key", async () => {
    function Count() {
      return <span data-testid="count">{useReplyBox()?.text.length ?? -1}</span>;
    }
    render(<AgentComposer label="Message" suggestions={<Count />} />);
    await act(async () => {
      fireEvent.change(input(), { target: { value: "abc" } });
    });
    expect(screen.getByTestId("count").textContent).toBe("3");
  });

  // The owner's value is drawn before the caret is placed; the composer's own draft is shown at once.
  it.each([
    { owner: "an owner's value", draw: (parts: ReactNode, onSend: (text: string) => void) => <Composer initial="one two" onSend={onSend} suggestions={parts} /> },
    { owner: "its own draft", draw: (parts: ReactNode, onSend: (text: string) => void) => <AgentComposer label="Message" onSend={onSend} suggestions={parts} /> },
  ])("gives parts a reply box that inserts at the selection and puts the caret after it: $owner", ({ draw }) => {
    const onSend = vi.fn();
    function Insert() {
      const box = useReplyBox();
      return (
        <>
          <button onClick={() => box?.insert("NEW ")}>insert</button>
          <button onClick={() => box?.send("other")}>send</button>
        </>
      );
    }
    render(draw(<Insert />, onSend));
    const box = input() as HTMLTextAreaElement;
    if (box.value === "") fireEvent.change(box, { target: { value: "one two" } });
    box.setSelectionRange(4, 4);
    fireEvent.click(screen.getByText("insert"));
    expect(box.value).toBe("one NEW two");
    expect(box.selectionStart).toBe(8);
    expect(document.activeElement).toBe(box);
    expect(document.querySelector(".ui-growing-text-copy")!.textContent).toBe("one NEW two ");
    fireEvent.click(screen.getByText("send"));
    expect(onSend).toHaveBeenCalledWith("other");
    expect(box.value).toBe("other");
  });
});

describe("AgentSteps", () => {
  const steps = ["one", "two", "three", "four", "five"].map((text) => ({ kind: "read" as const, text }));

  it("folds all but the last four while working, the last one current", () => {
    render(<AgentSteps steps={steps} working />);
    expect(screen.getByText("1 step before")).toBeTruthy();
    const doing = screen.getByRole("list", { name: "Doing" });
    const items = [...doing.querySelectorAll("li")];
    expect(items.map((item) => item.textContent)).toEqual(["two", "three", "four", "five"]);
    expect(items.map((item) => item.getAttribute("aria-current"))).toEqual([null, null, null, "step"]);
  });

  it("shows a thinking step while nothing is known, and one fold when done", () => {
    const { rerender, container } = render(<AgentSteps steps={[]} working />);
    expect(screen.getByRole("list", { name: "Doing" }).textContent).toBe("Thinking");
    rerender(<AgentSteps steps={[]} thinking={["first", "second"]} working />);
    expect(container.querySelector(".ui-agent-thought")?.textContent).toBe("second");
    expect(screen.queryByRole("list")).toBeNull();
    rerender(<AgentSteps steps={steps} />);
    expect(container.querySelectorAll(".ui-agent-steps-folded")).toHaveLength(1);
    expect(screen.getByText("Worked through 5 steps")).toBeTruthy();
    rerender(<AgentSteps steps={[]} />);
    expect(container.innerHTML).toBe("");
  });

  it("folds behind a button that says whether it is open, and opens with it", () => {
    render(<AgentSteps steps={steps.slice(0, 1)} />);
    const toggle = screen.getByRole("button", { name: "Worked through 1 step" });
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByRole("list", { name: "Did" })).toBeNull();
    const fold = document.getElementById(toggle.getAttribute("aria-controls")!);
    expect(fold?.hidden).toBe(true);
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("list", { name: "Did" }).textContent).toBe("one");
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(fold?.hidden).toBe(true);
  });

  it("draws hostile steps without throwing", () => {
    render(<AgentSteps steps={[null, 4, { kind: "__proto__", text: 5 }, { kind: "web", text: "ok" }] as never} working />);
    expect(screen.getByRole("list", { name: "Doing" }).querySelectorAll("li")).toHaveLength(2);
  });
});

describe("ApprovalCard", () => {
  function Card(props: Partial<Parameters<typeof ApprovalCard>[0]>) {
    return (
      <ApprovalCard title="Change the layout" diff={"+ added\n- removed\n same"} {...props}>
        <input aria-label="note" />
      </ApprovalCard>
    );
  }

  it("marks diff lines", () => {
    const { container } = render(<Card />);
    expect([...container.querySelectorAll("pre span")].map((span) => span.className)).toEqual(["ui-diff-added", "ui-diff-removed", "ui-diff-context"]);
  });

  it("answers a, r and e on the card but not in inputs, repeats or with modifiers", () => {
    const onApprove = vi.fn();
    const onReject = vi.fn();
    const onEdit = vi.fn();
    render(<Card onApprove={onApprove} onReject={onReject} onEdit={onEdit} />);
    const card = screen.getByRole("article", { name: "Change the layout" });
    fireEvent.keyDown(screen.getByRole("textbox", { name: "note" }), { key: "a" });
    fireEvent.keyDown(card, { key: "a", repeat: true });
    fireEvent.keyDown(card, { key: "a", ctrlKey: true });
    fireEvent.keyDown(card, { key: "r", metaKey: true });
    expect(onApprove).not.toHaveBeenCalled();
    expect(onReject).not.toHaveBeenCalled();
    expect(fireEvent.keyDown(card, { key: "a" })).toBe(false);
    fireEvent.keyDown(card, { key: "r" });
    fireEvent.keyDown(card, { key: "e" });
    expect([onApprove.mock.calls.length, onReject.mock.calls.length, onEdit.mock.calls.length]).toEqual([1, 1, 1]);
  });

  it("keeps a disabled approval shut and shows upper-case key hints", () => {
    const onApprove = vi.fn();
    render(
      <CommandContext.Provider value={{ ...NO_COMMANDS, shown: true }}>
        <Card onApprove={onApprove} onEdit={() => undefined} approve={{ label: "Send", shortcut: "s", disabled: true }} />
      </CommandContext.Provider>,
    );
    fireEvent.keyDown(screen.getByRole("article"), { key: "s" });
    expect(onApprove).not.toHaveBeenCalled();
    expect([...document.querySelectorAll(".ui-card-footer .ui-key-hint")].map((hint) => hint.textContent)).toEqual(["S", "E", "R"]);
  });
});

describe("draft files", () => {
  it("frees previews on remove, send and unmount", () => {
    let made = 0;
    const created = vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:${++made}`);
    const revoked = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const { result, unmount } = renderHook(() => useDraftFiles());
    const picture = (name: string) => new File(["x"], name, { type: "image/png" });
    act(() => result.current.add([picture("a.png"), picture("b.png"), new File(["x"], "c.txt", { type: "text/plain" }), picture("d.png")]));
    expect(result.current.files.map((each) => [each.id, each.preview])).toEqual([
      [1, "blob:1"],
      [2, "blob:2"],
      [3, undefined],
      [4, "blob:3"],
    ]);
    act(() => result.current.remove(1));
    expect(revoked).toHaveBeenLastCalledWith("blob:1");
    let taken: ReturnType<typeof result.current.take> = [];
    act(() => void (taken = result.current.take()));
    expect(result.current.files).toEqual([]);
    act(() => result.current.putBack(taken));
    expect(result.current.files.map((each) => each.id)).toEqual([2, 3, 4]);
    act(() => void (taken = result.current.take()));
    act(() => result.current.sent(taken.slice(0, 1)));
    expect(revoked).toHaveBeenLastCalledWith("blob:2");
    unmount();
    expect(revoked.mock.calls.map((call) => call[0]).sort()).toEqual(["blob:1", "blob:2", "blob:3"]);
    created.mockRestore();
    revoked.mockRestore();
  });
});

describe("file drop", () => {
  function Area({ onFiles }: { onFiles?: (files: File[]) => void }) {
    const drop = useFileDrop(onFiles, "Drop to attach");
    return (
      <div data-testid="outer" data-dropping={drop.dropping ? "" : undefined} onDragEnter={drop.onDragEnter} onDragLeave={drop.onDragLeave} onDragOver={drop.onDragOver} onDrop={drop.onDrop}>
        <div data-testid="inner" onDragEnter={drop.onDragEnter} onDragLeave={drop.onDragLeave}>
          inner
        </div>
        {drop.hint}
      </div>
    );
  }
  const withFiles = (files: File[] = []) => ({ dataTransfer: { types: ["Files"], files, dropEffect: "none" } });

  it("counts nested enters once each and hides the hint when the drag leaves", () => {
    render(<Area onFiles={() => undefined} />);
    const outer = screen.getByTestId("outer");
    fireEvent.dragEnter(outer, withFiles());
    fireEvent.dragEnter(screen.getByTestId("inner"), withFiles());
    fireEvent.dragLeave(outer, { ...withFiles(), relatedTarget: screen.getByTestId("inner") });
    expect(outer.hasAttribute("data-dropping")).toBe(true);
    expect(document.querySelector(".ui-file-drop-hint")?.getAttribute("aria-hidden")).toBe("true");
    fireEvent.dragLeave(screen.getByTestId("inner"), { ...withFiles(), relatedTarget: outer });
    expect(outer.hasAttribute("data-dropping")).toBe(false);
  });

  it.each(["blur", "dragend", "drop"])("resets on the window's %s", (name) => {
    render(<Area onFiles={() => undefined} />);
    const outer = screen.getByTestId("outer");
    fireEvent.dragEnter(outer, withFiles());
    fireEvent.dragEnter(screen.getByTestId("inner"), withFiles());
    act(() => void window.dispatchEvent(new Event(name)));
    expect(outer.hasAttribute("data-dropping")).toBe(false);
  });

  it("hands dropped files on once, and ignores drags without files or without a receiver", () => {
    const onFiles = vi.fn();
    const file = new File(["x"], "a.txt");
    const { rerender } = render(<Area onFiles={onFiles} />);
    fireEvent.dragEnter(screen.getByTestId("outer"), { dataTransfer: { types: ["text/plain"] } });
    expect(screen.getByTestId("outer").hasAttribute("data-dropping")).toBe(false);
    fireEvent.drop(screen.getByTestId("outer"), withFiles([file]));
    expect(onFiles).toHaveBeenCalledWith([file]);
    rerender(<Area />);
    fireEvent.dragEnter(screen.getByTestId("outer"), withFiles());
    expect(screen.getByTestId("outer").hasAttribute("data-dropping")).toBe(false);
  });
});

describe("ChatScroll", () => {
  it("stops following when scrolled up by more than 2 px and follows again within 48 px", () => {
    const { container } = render(
      <ChatScroll label="Talk">
        <p>words</p>
      </ChatScroll>,
    );
    const box = container.querySelector(".ui-chat-scroll") as HTMLElement;
    let top = 0;
    Object.defineProperty(box, "clientHeight", { configurable: true, get: () => 100 });
    Object.defineProperty(box, "scrollHeight", { configurable: true, get: () => 1000 });
    Object.defineProperty(box, "scrollTop", { configurable: true, get: () => top, set: (value: number) => void (top = Math.min(value, 900)) });
    const scrollTo = (value: number) => {
      top = value;
      fireEvent.scroll(box);
    };
    // The first scroll sees a new box height: a size change, which keeps a following box at the bottom.
    scrollTo(500);
    expect(top).toBe(900);
    scrollTo(899);
    fireEvent.scroll(box);
    expect(top).toBe(899);
    scrollTo(850);
    Object.defineProperty(box, "clientHeight", { configurable: true, get: () => 120 });
    fireEvent.scroll(box);
    expect(top).toBe(850);
    Object.defineProperty(box, "clientHeight", { configurable: true, get: () => 100 });
    fireEvent.scroll(box);
    scrollTo(860);
    Object.defineProperty(box, "clientHeight", { configurable: true, get: () => 120 });
    fireEvent.scroll(box);
    expect(top).toBe(900);
  });
});

describe("small conversation pieces", () => {
  it("draws the bubble skeleton alternating sides", () => {
    const { container } = render(<Bubbles.Skeleton label="Loading" />);
    const rows = [...container.querySelectorAll(".ui-bubbles-skeleton .ui-bubbles-message")];
    expect(rows.map((row) => row.hasAttribute("data-mine"))).toEqual([false, true, false, true, false, true]);
  });

  it("summarises changed places with an undo", () => {
    const onUndo = vi.fn();
    render(<ChangeSummary places={[{ kind: "module", name: "notes", title: "Notes" }, { kind: "odd" as never, name: "x", title: "Other" }]} onUndo={onUndo} />);
    const section = screen.getByRole("region", { name: "Changes" });
    expect([...section.querySelectorAll("li")].map((chip) => [chip.getAttribute("data-kind"), chip.textContent])).toEqual([
      ["module", "Notes"],
      ["files", "Other"],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    expect(onUndo).toHaveBeenCalled();
  });

  it("offers examples and the way back to an earlier conversation", () => {
    const onExample = vi.fn();
    const onOpen = vi.fn();
    render(
      <ChatStart title="Builder" examples={[{ text: "Plan my week" }]} onExample={onExample}>
        <BackToConversation conversation={{ id: 7, title: "" }} onOpen={onOpen} />
      </ChatStart>,
    );
    fireEvent.click(screen.getByRole("button", { name: /Plan my week/ }));
    expect(onExample).toHaveBeenCalledWith("Plan my week");
    fireEvent.click(screen.getByRole("button", { name: /Back to Untitled conversation/ }));
    expect(onOpen).toHaveBeenCalledWith(7);
  });
});
