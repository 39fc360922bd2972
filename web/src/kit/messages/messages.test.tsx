import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { Composer } from "./composer";
import { RecipientField } from "./recipient-field";
import { recipientsOf, type Recipient } from "./recipients";
import { Thread, ThreadMessage } from "./thread";

beforeAll(() => startWords());
afterEach(cleanup);

describe("recipientsOf", () => {
  it.each([
    ["a named address, a semicolon and two bare ones", "A <a@x.se>; b@x.se c@x.se", [{ address: "a@x.se", name: "A" }, { address: "b@x.se" }, { address: "c@x.se" }]],
    ["a quoted name with a comma", '"Berg, Anna" <anna@x.se>, bo@x.se', [{ address: "anna@x.se", name: "Berg, Anna" }, { address: "bo@x.se" }]],
    ["two words that are not addresses", "Anna Berg", [{ address: "Anna Berg" }]],
    ["an address in brackets without a name", "<a@x.se>", [{ address: "a@x.se" }]],
    ["line breaks and blank pieces", "a@x.se\n\n, ;b@x.se", [{ address: "a@x.se" }, { address: "b@x.se" }]],
    ["nothing", "  ", []],
    ["a stray quote before a named address", '"Anna <anna@berg.se>, bo@x.se, cy@y.se', [{ address: "anna@berg.se", name: "Anna" }, { address: "bo@x.se" }, { address: "cy@y.se" }]],
    ["a stray bracket", "Anna <anna, bo@x.se; cy@y.se", [{ address: "Anna <anna" }, { address: "bo@x.se" }, { address: "cy@y.se" }]],
    ["a stray quote at the end", 'bo@x.se, cy@y.se"', [{ address: "bo@x.se" }, { address: 'cy@y.se"' }]],
  ])("%s", (_, text, recipients) => {
    expect(recipientsOf(text)).toEqual(recipients);
  });
});

function Field({ initial = [], suggest }: { initial?: Recipient[]; suggest?: (text: string) => Recipient[] }) {
  const [value, setValue] = useState<Recipient[]>(initial);
  return (
    <>
      <RecipientField label="To" value={value} onChange={setValue} suggest={suggest} placeholder="Who?" />
      <output data-testid="value">{value.map((each) => each.address).join("|")}</output>
    </>
  );
}

const entry = () => screen.getByRole("combobox", { name: "To" }) as HTMLInputElement;
const chosen = () => screen.getByTestId("value").textContent;
const people = Array.from({ length: 9 }, (_, at) => ({ address: `p${at}@x.se`, name: `Person ${at}` }));

describe("RecipientField", () => {
  it("adds an address as soon as a comma follows it, once whatever its letter case", () => {
    render(<Field />);
    fireEvent.change(entry(), { target: { value: "anna@x.se," } });
    fireEvent.change(entry(), { target: { value: "ANNA@x.se;" } });
    expect(chosen()).toBe("anna@x.se");
    expect(entry().value).toBe("");
    fireEvent.change(entry(), { target: { value: '"Berg, Anna' } });
    expect(chosen()).toBe("anna@x.se");
    expect(entry().value).toBe('"Berg, Anna');
    // A stray quote no longer holds the rest together once the entry is read.
    fireEvent.change(entry(), { target: { value: '"Bo <bo@x.se>, cy@y.se' } });
    fireEvent.keyDown(entry(), { key: "Enter" });
    expect(chosen()).toBe("anna@x.se|bo@x.se|cy@y.se");
  });

  it("offers six suggestions without the chosen ones, wrapping with the arrows", () => {
    render(<Field initial={[people[0]]} suggest={() => people} />);
    fireEvent.change(entry(), { target: { value: "p" } });
    const options = screen.getAllByRole("option");
    expect(options.map((option) => option.querySelector(".ui-recipient-suggestion-name")?.textContent)).toEqual(["Person 1", "Person 2", "Person 3", "Person 4", "Person 5", "Person 6"]);
    expect(entry().getAttribute("aria-expanded")).toBe("true");
    fireEvent.keyDown(entry(), { key: "ArrowUp" });
    expect(entry().getAttribute("aria-activedescendant")).toBe(options[5].id);
    fireEvent.keyDown(entry(), { key: "ArrowDown" });
    expect(entry().getAttribute("aria-activedescendant")).toBe(options[0].id);
    fireEvent.keyDown(entry(), { key: "Enter" });
    expect(chosen()).toBe("p0@x.se|p1@x.se");
  });

  it("adds a suggestion pressed with the mouse without taking the focus", () => {
    render(<Field suggest={() => people} />);
    entry().focus();
    fireEvent.change(entry(), { target: { value: "p" } });
    const pressed = fireEvent.mouseDown(screen.getAllByRole("option")[2]);
    expect(pressed).toBe(false);
    expect(chosen()).toBe("p2@x.se");
    expect(document.activeElement).toBe(entry());
  });

  it("adds typed text on Tab and on leaving, and Backspace in a blank entry removes the last", () => {
    render(<Field />);
    fireEvent.change(entry(), { target: { value: "a@x.se" } });
    expect(fireEvent.keyDown(entry(), { key: "Tab" })).toBe(false);
    fireEvent.change(entry(), { target: { value: "not an address" } });
    fireEvent.blur(entry());
    expect(chosen()).toBe("a@x.se|not an address");
    expect(document.querySelector("[data-invalid]")?.textContent).toContain("not an address");
    expect(fireEvent.keyDown(entry(), { key: "Tab" })).toBe(true);
    fireEvent.keyDown(entry(), { key: "Backspace" });
    expect(chosen()).toBe("a@x.se");
  });

  it("reaches chips with the arrow keys and removes one from the keyboard", () => {
    render(<Field initial={[{ address: "a@x.se" }, { address: "b@x.se", name: "Bo" }]} />);
    entry().focus();
    fireEvent.keyDown(entry(), { key: "ArrowLeft" });
    expect(document.activeElement?.textContent).toContain("Bo");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowLeft" });
    fireEvent.keyDown(document.activeElement!, { key: "Delete" });
    expect(chosen()).toBe("b@x.se");
    expect(document.activeElement).toBe(entry());
    expect(screen.getByRole("button", { name: "Remove Bo", hidden: true }).tabIndex).toBe(-1);
    expect(entry().placeholder).toBe("");
  });
});

describe("message Composer", () => {
  function Box({ variant, onSend }: { variant: "mail" | "chat"; onSend: (text: string) => void }) {
    const [text, setText] = useState("hello");
    return <Composer label="Reply" variant={variant} value={text} onChange={setText} onSend={onSend} />;
  }
  const box = () => screen.getByRole("textbox", { name: "Reply" });

  it.each([
    ["mail", { key: "Enter" }, false],
    ["mail", { key: "Enter", ctrlKey: true }, true],
    ["mail", { key: "Enter", metaKey: true }, true],
    ["mail", { key: "Enter", ctrlKey: true, repeat: true }, false],
    ["chat", { key: "Enter" }, true],
    ["chat", { key: "Enter", shiftKey: true }, false],
    ["chat", { key: "Enter", keyCode: 229 }, false],
  ] as const)("%s variant, %o sends: %s", (variant, key, sends) => {
    const onSend = vi.fn();
    render(<Box variant={variant} onSend={onSend} />);
    fireEvent.keyDown(box(), key);
    expect(onSend.mock.calls.length).toBe(sends ? 1 : 0);
  });

  it("draws its send control by variant and follows canSend", () => {
    const { rerender, container } = render(<Composer label="Reply" value="hi" canSend={() => false} />);
    expect((screen.getByRole("button", { name: "Send" }) as HTMLButtonElement).disabled).toBe(true);
    expect(container.querySelector(".ui-message-composer-bar")).not.toBeNull();
    rerender(<Composer label="Reply" value="hi" variant="chat" sendLabel="Send it" />);
    expect((screen.getByRole("button", { name: "Send it" }) as HTMLButtonElement).disabled).toBe(false);
    expect(container.querySelector(".ui-message-composer-bar")).toBeNull();
  });
});

describe("threads", () => {
  it("folds a message to its preview and opens it through its head", () => {
    const onToggle = vi.fn();
    const { rerender } = render(
      <Thread subject="Dinner">
        <ThreadMessage from="Anna" preview="See you at eight" address="anna@x.se" open={false} onToggle={onToggle}>
          Full text
        </ThreadMessage>
      </Thread>,
    );
    expect(screen.getByRole("heading", { name: "Dinner" })).toBeTruthy();
    expect(screen.getByRole("article", { name: "Anna" })).toBeTruthy();
    const head = screen.getByRole("button", { expanded: false });
    expect(head.textContent).toContain("See you at eight");
    expect(screen.queryByText("Full text")).toBeNull();
    fireEvent.click(head);
    expect(onToggle).toHaveBeenCalled();
    rerender(
      <Thread subject="Dinner">
        <ThreadMessage from="Anna" preview="See you at eight" address="anna@x.se">
          Full text
        </ThreadMessage>
      </Thread>,
    );
    expect(screen.getByText("Full text")).toBeTruthy();
    expect(screen.getByText("anna@x.se")).toBeTruthy();
    expect(screen.queryByText("See you at eight")).toBeNull();
  });
});

describe("hostile props", () => {
  it("draws what can be drawn and never throws", () => {
    const odd = [null, 3, { address: 5 }, { address: "a@x.se", name: 9 }] as never;
    expect(() =>
      render(
        <>
          <RecipientField label="To" value={odd} suggest={() => { throw new Error("no"); }} />
          <Composer label="Reply" value={3 as never} canSend={() => { throw new Error("no"); }} />
          <ThreadMessage from={{} as never} open={"yes" as never} />
        </>,
      ),
    ).not.toThrow();
    fireEvent.change(screen.getByRole("combobox", { name: "To" }), { target: { value: "a" } });
    expect(recipientsOf(5 as never)).toEqual([]);
  });
});
