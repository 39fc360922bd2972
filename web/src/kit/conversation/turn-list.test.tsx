import { cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { Chat, keptItems } from "./chat";
import { ChatMessage, ChatTurnItem, type Turn } from "./turn";
import { arrivedKeys, rangeWith, turnKeys } from "./turn-list";

beforeAll(() => startWords());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const conversation = (count: number): Turn[] =>
  Array.from({ length: count }, (_, index) => ({ id: index + 1, from: index % 2 === 0 ? ("person" as const) : ("agent" as const), text: `Message ${index + 1}` }));

describe("which turns are drawn", () => {
  it.each([
    { what: "distinct ids", turns: [{ id: 1 }, { id: "a" }, { id: 2 }], keys: ["1", "a", "2"] },
    { what: "a repeated id", turns: [{ id: 7 }, { id: 7 }, { id: "7" }], keys: ["7", "7#1", "7#2"] },
  ])("keys every turn once: $what", ({ turns, keys }) => {
    expect(turnKeys(turns as Turn[])).toEqual(keys);
  });

  const keyed = (ids: Array<number | string>) => {
    const turns = ids.map((id) => ({ id }) as Turn);
    return { turns, keys: turnKeys(turns) };
  };
  it.each([
    { what: "turns added after the same ones", before: [1, 2], now: [1, 2, 3, 4], keys: ["1", "2", "3", "4"] },
    { what: "an added turn repeating an id", before: [1, 2], now: [1, 2, 1], keys: ["1", "2", "1#1"] },
    { what: "turns added twice with one id", before: [1], now: [1, 5, 5], keys: ["1", "5", "5#1"] },
    { what: "after a repeated id", before: [1, 1], now: [1, 1, 1], keys: ["1", "1#1", "1#2"] },
    { what: "a turn taken out before the end", before: [1, 2, 3], now: [1, 3], keys: ["1", "3"] },
  ])("keys turns added later as keying them all would: $what", ({ before, now, keys }) => {
    expect(turnKeys(now.map((id) => ({ id }) as Turn), keyed(before))).toEqual(keys);
  });

  it.each([
    { what: "the first drawing", before: null, now: ["1", "2"], arrived: ["1", "2"] },
    { what: "a turn appended", before: ["1", "2"], now: ["1", "2", "3"], arrived: ["3"] },
    { what: "earlier turns put before", before: ["5", "6"], now: ["3", "4", "5", "6"], arrived: ["3", "4"] },
    { what: "the same turns", before: ["1", "2"], now: ["1", "2"], arrived: [] },
  ])("lets only new turns arrive: $what", ({ before, now, arrived }) => {
    expect([...arrivedKeys(before, now)]).toEqual(arrived);
  });

  it.each([
    { what: "nothing kept", kept: -1, drawn: [4, 5, 6, 7, 8] },
    { what: "a kept turn inside", kept: 6, drawn: [4, 5, 6, 7, 8] },
    { what: "a kept turn above", kept: 1, drawn: [1, 4, 5, 6, 7, 8] },
    { what: "a kept turn below", kept: 20, drawn: [4, 5, 6, 7, 8, 20] },
    { what: "a kept turn gone", kept: 40, drawn: [4, 5, 6, 7, 8] },
  ])("keeps the turn that holds focus drawn: $what", ({ kept, drawn }) => {
    expect(rangeWith({ startIndex: 5, endIndex: 7, overscan: 1, count: 30 }, kept)).toEqual(drawn);
  });
});

describe("a long conversation", () => {
  // jsdom lays nothing out: the scroll box is given a height, and where a scroll puts it is kept.
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(700);
  });

  it("draws only the turns near the end, each named by who spoke and placed in the whole", () => {
    render(<Chat label="Helper" turns={conversation(1500)} />);
    const log = screen.getByRole("log", { name: "Helper" });
    const turns = within(log).getAllByRole("article");
    expect(turns.length).toBeGreaterThan(4);
    expect(turns.length).toBeLessThan(40);
    const last = turns[turns.length - 1];
    expect([last.getAttribute("aria-posinset"), last.getAttribute("aria-setsize"), last.textContent]).toEqual(["1500", "1500", expect.stringContaining("Message 1500")]);
    // Every drawn turn says who spoke, once: no message inside names itself again.
    const named = [...within(log).getAllByRole("article", { name: "You" }), ...within(log).getAllByRole("article", { name: "Agent" })];
    expect(named.length).toBe(turns.length);
    for (const turn of turns) {
      const at = Number(turn.getAttribute("aria-posinset"));
      expect([turn.getAttribute("aria-label"), turn.getAttribute("aria-setsize")]).toEqual([at % 2 === 1 ? "You" : "Agent", "1500"]);
      expect(turn.querySelector("article:not([role=none]), .ui-visually-hidden")).toBeNull();
    }
    expect(turns.map((turn) => Number(turn.getAttribute("aria-posinset")))).toEqual(turns.map((_, at) => 1500 - turns.length + 1 + at));
  });
});

describe("who spoke", () => {
  it.each([
    { what: "the person's turn", turn: { id: 1, from: "person", text: "Hello" }, waiting: undefined, name: "You" },
    { what: "a waiting message", turn: { id: "w", from: "person", text: "And this" }, waiting: "waiting", name: "You, Waiting" },
    { what: "the agent writing", turn: { id: 2, from: "agent", text: "So far", draft: "More", arriving: true }, waiting: undefined, name: "Agent, Working" },
  ] as const)("names the turn: $what", ({ turn, waiting, name }) => {
    render(<ChatTurnItem turn={turn} waiting={waiting} />);
    const article = screen.getByRole("article", { name });
    // The message still arriving stays busy, but no message names the speaker a second time.
    expect(within(article).queryAllByRole("article").map((inner) => inner.getAttribute("aria-label"))).toEqual(turn.from === "agent" ? [null] : []);
  });

  it("names a message of its own by who wrote it, once", () => {
    render(<ChatMessage from="person">Hello there</ChatMessage>);
    const article = screen.getByRole("article", { name: "You" });
    expect(article.querySelector(".ui-visually-hidden")?.getAttribute("aria-hidden")).toBe("true");
  });
});

// Every event of the engine's stream brings every turn as a new object: the unchanged ones keep the
// objects they had, so nothing drawn from them is drawn again.
describe("turns kept from event to event", () => {
  const turn = (id: number, text = `Message ${id}`) => ({ id, from: "person", text, activity: [{ kind: "read", text: "step" }] });
  const before = [turn(1), turn(2), turn(3)];
  it.each([
    { what: "the same turns", now: [turn(1), turn(2), turn(3)], kept: [0, 1, 2], whole: true },
    { what: "turns added at the end", now: [turn(1), turn(2), turn(3), turn(4), turn(5)], kept: [0, 1, 2, -1, -1], whole: false },
    { what: "one turn changed", now: [turn(1), turn(2, "Edited"), turn(3)], kept: [0, -1, 2], whole: false },
    { what: "turns in another order", now: [turn(3), turn(1), turn(2)], kept: [2, 0, 1], whole: false },
    { what: "an added turn with an id already there", now: [turn(1), turn(2), turn(3), turn(2)], kept: [0, 1, 2, 1], whole: false },
    { what: "a turn taken out", now: [turn(1), turn(3)], kept: [0, 2], whole: false },
  ])("$what", ({ now, kept, whole }) => {
    const items = keptItems(before, now);
    expect(items === before).toBe(whole);
    expect(items).toEqual(now);
    expect(items.map((item) => before.indexOf(item))).toEqual(kept);
  });
});
