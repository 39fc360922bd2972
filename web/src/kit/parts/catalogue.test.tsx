import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { KIT_PART_CATALOGUE } from "./catalogue";
import { KitConversation, KitTurn } from "./conversation";
import { KitParts } from "./kit-parts";
import type { KitReach } from "./read";
import { answerText, readAnswer } from "./row-parts";
import { KIT_PART_SPECS } from "./schemas";

beforeAll(() => startWords());
afterEach(cleanup);

const fence = (value: unknown) => JSON.stringify(value);

function answered(text: string, part: unknown) {
  return render(
    <KitConversation
      turns={[
        { id: "a", from: "agent", text: "" },
        { id: "p", from: "person", text },
      ]}
    >
      <KitTurn id="a">
        <KitParts fence={fence(part)} />
      </KitTurn>
    </KitConversation>,
  );
}

describe("the catalogue", () => {
  it("holds the 20 types in order, each drawn", () => {
    expect(KIT_PART_CATALOGUE.map((entry) => entry.type)).toEqual([
      "Text", "Card", "Stack", "Grid", "Badge", "Progress", "Alert", "StatTile", "Table", "List",
      "LineChart", "AreaChart", "Choices", "Button", "Form", "Checklist", "Timeline", "Board", "PhotoGrid", "Countdown",
    ]);
    expect(KIT_PART_SPECS.find((entry) => entry.type === "LineChart")?.opensLarger).toEqual({ height: 420 });
  });

  it.each([
    ["StatTile", { label: "Open", value: 3, count: { from: "tasks" } }, "give one of value, count or sum"],
    ["Button", { label: "Go" }, "give reply or action"],
    ["Form", { fields: [{ name: "s", label: "S", kind: "select" }], submit: { label: "Send" } }, "a select or radio field needs options"],
    ["Countdown", { label: "Trip", to: "soon" }, "give an ISO date"],
    ["List", { label: "L", rows: { from: "a/b/c" } }, "from is module/collection"],
    ["LineChart", { label: "L", series: [{ label: "s" }] }, "give points or rows"],
  ])("%s says what is wrong", (type, props, message) => {
    const result = KIT_PART_SPECS.find((entry) => entry.type === type)!.props.safeParse(props);
    expect(result.success).toBe(false);
    expect(result.error?.issues.map((issue) => issue.message)).toContain(message);
  });
});

describe("rows", () => {
  const query = { label: "Tasks", rows: { from: "tasks", where: { open: true } } };

  it("waits without subscribing while arriving, keeps one subscription for an equal query, and stops it on leaving", () => {
    const stop = vi.fn();
    const watch = vi.fn<NonNullable<KitReach["watch"]>>(() => stop);
    const reach: KitReach = { watch };
    const part = (props: unknown) => fence({ type: "List", props });
    const { rerender, unmount, container } = render(<KitParts fence={part(query)} reach={reach} arriving />);
    expect(watch).not.toHaveBeenCalled();
    expect(container.querySelector(".ui-skeleton")).not.toBeNull();
    rerender(<KitParts fence={part(query)} reach={reach} />);
    rerender(<KitParts fence={part({ ...query, rows: { where: { open: true }, from: "tasks" } })} reach={reach} />);
    expect(watch).toHaveBeenCalledTimes(1);
    rerender(<KitParts fence={part({ ...query, rows: { ...query.rows, limit: 5 } })} reach={reach} />);
    expect(watch).toHaveBeenCalledTimes(2);
    expect(stop).toHaveBeenCalledTimes(1);
    act(() => watch.mock.calls[1][1]([{ id: "t1", title: "Buy milk", description: "today" }, { title: 7 }]));
    expect([...container.querySelectorAll(".ui-list-row")].map((row) => row.textContent)).toEqual(["Buy milktoday", "7"]);
    unmount();
    expect(stop).toHaveBeenCalledTimes(2);
  });

  it("shows the label as words when the rows fail or nothing can watch them", () => {
    const { container, rerender } = render(<KitParts fence={fence({ type: "List", props: query })} reach={{}} />);
    expect(container.querySelector(".ui-kit-words")?.textContent).toBe("Tasks");
    const watch = vi.fn<NonNullable<KitReach["watch"]>>(() => () => undefined);
    rerender(<KitParts fence={fence({ type: "List", props: query })} reach={{ watch }} />);
    act(() => watch.mock.calls[0][2](new Error("gone")));
    expect(container.querySelector(".ui-kit-words")?.textContent).toBe("Tasks");
  });

  it("puts a board card of an unknown column in the first and leaves out photos without a picture", () => {
    const { container } = render(
      <KitParts
        fence={fence([
          { type: "Board", props: { label: "B", columns: [{ id: "todo", label: "To do" }, { id: "done", label: "Done" }], rows: [{ id: 1, title: "Lost", column: "nowhere" }] } },
          { type: "PhotoGrid", props: { label: "P", rows: [{ photo: { base64: "iVBORw0KGgo=", media_type: "image/png" } }, { photo: "none" }] } },
        ])}
      />,
    );
    const first = container.querySelector(".ui-board-column");
    expect(first?.textContent).toContain("Lost");
    expect(container.querySelectorAll(".ui-photo-grid-item")).toHaveLength(1);
  });
});

describe("actions", () => {
  it("run, fail with words, and can be pressed again", async () => {
    let fail = true;
    const run = vi.fn(() => (fail ? Promise.reject(new Error("no")) : Promise.resolve()));
    render(<KitParts fence={fence({ type: "Button", props: { label: "Archive", action: { name: "archive", input: { id: 3 } } } })} reach={{ run }} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Archive" })));
    expect(run).toHaveBeenCalledWith("archive", { id: 3 });
    expect(screen.getByText("That didn't work")).toBeTruthy();
    fail = false;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Archive" })));
    expect(run).toHaveBeenCalledTimes(2);
    expect(screen.queryByText("That didn't work")).toBeNull();
    expect((screen.getByRole("button", { name: "Archive" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("forms", () => {
  const fields = [
    { name: "size", label: "Size", kind: "select" as const, options: [{ value: "l", label: "Large" }, { value: "s", label: "Small" }] },
    { name: "gift", label: "Gift", kind: "checkbox" as const },
    { name: "note", label: "Note", kind: "text" as const },
  ];

  it.each([
    ["Size: Large\nGift: Yes\nNote: ", { size: "l", gift: true, note: "" }],
    ["Size: Large\nGift: Yes\nNote: hi\n\nand more words", { size: "l", gift: true, note: "hi" }],
    ["Size: Medium\nGift: No\nNote: x", { size: "Medium", gift: false, note: "x" }],
    ["Size: Large\nGift: Yes", null],
    ["Size: Large\nGift: Maybe\nNote: ", null],
  ])("reads %j back only when it makes the same text", (sent, values) => {
    expect(readAnswer(fields, sent, "Yes", "No")).toEqual(values);
  });

  it("replaces line breaks inside values so an answer with one is read back", () => {
    const values = { size: "s", gift: false, note: "first line\nsecond line" };
    const text = answerText(fields, values, "Yes", "No");
    expect(text).toBe("Size: Small\nGift: No\nNote: first line second line");
    expect(readAnswer(fields, text, "Yes", "No")).toEqual({ ...values, note: "first line second line" });
  });

  it("shows a read-back answer, done and locked", () => {
    const { container } = answered("Size: Large\nGift: Yes\nNote: ", { type: "Form", props: { fields, submit: { label: "Send" } } });
    expect((container.querySelector("input[type=checkbox]") as HTMLInputElement).checked).toBe(true);
    const send = screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    expect(send.querySelector(".ui-icon, svg")).not.toBeNull();
  });

  it("sends its answer text as the reply", async () => {
    const send = vi.fn(() => Promise.resolve());
    render(
      <KitConversation send={send} turns={[{ id: "a", from: "agent", text: "" }]}>
        <KitTurn id="a">
          <KitParts fence={fence({ type: "Form", props: { fields, submit: { label: "Send" } } })} />
        </KitTurn>
      </KitConversation>,
    );
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "wrap it" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Send" })));
    expect(send).toHaveBeenCalledWith("Size: Large\nGift: No\nNote: wrap it");
  });
});
