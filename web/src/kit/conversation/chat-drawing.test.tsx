import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { useReplyBox } from "../chat";
import { Chat } from "./chat";
import type { Turn } from "./turn";

// What a turn draws, as it is drawn: every message's markdown (the costly part of a turn), the
// agent's steps and the kit parts in its messages (badges, here).
const drawn = vi.hoisted(() => [] as string[]);
const steps = vi.hoisted(() => [] as string[]);
const badges = vi.hoisted(() => [] as string[]);
vi.mock("../parts", async (importOriginal) => {
  const parts = await importOriginal<typeof import("../parts")>();
  function CountedMarkdown(props: Parameters<typeof parts.Markdown>[0]) {
    drawn.push(String(props.children));
    return <parts.Markdown {...props} />;
  }
  return { ...parts, Markdown: CountedMarkdown };
});
vi.mock("../chat", async (importOriginal) => {
  const chat = await importOriginal<typeof import("../chat")>();
  function CountedSteps(props: Parameters<typeof chat.AgentSteps>[0]) {
    steps.push((props.steps ?? []).map((step) => step.text).join());
    return <chat.AgentSteps {...props} />;
  }
  return { ...chat, AgentSteps: CountedSteps };
});
vi.mock("../status", async (importOriginal) => {
  const status = await importOriginal<typeof import("../status")>();
  function CountedBadge(props: Parameters<typeof status.Badge>[0]) {
    badges.push(String(props.children));
    return <status.Badge {...props} />;
  }
  return { ...status, Badge: CountedBadge };
});

beforeAll(() => startWords());
afterEach(cleanup);

// The agent's turns carry a step and a kit part, as the Helper's answers do.
const conversation = (count: number): Turn[] =>
  Array.from({ length: count }, (_, index) =>
    index % 2 === 0
      ? { id: index + 1, from: "person" as const, text: `Message **${index + 1}**`, activity: [] }
      : { id: index + 1, from: "agent" as const, text: `Message **${index + 1}**\n\n\`\`\`kit\n{"type":"Badge","props":{"text":"${index + 1}"}}\n\`\`\``, activity: [{ kind: "read" as const, text: `Step ${index + 1}` }] },
  );
// What the engine's stream delivers: every turn a new object, equal or not.
const anew = (turns: Turn[]): Turn[] => JSON.parse(JSON.stringify(turns)) as Turn[];
const forget = () => {
  drawn.length = 0;
  steps.length = 0;
  badges.length = 0;
};

describe("drawing a long conversation", () => {
  const turns = conversation(40);
  const last = turns[turns.length - 1].text!;
  const cases: Array<{ what: string; change: (props: { turns: Turn[] }) => Turn[] | null; drawn: string[]; steps: string[]; badges: string[] }> = [
    { what: "a keystroke in the composer", change: () => null, drawn: [], steps: [], badges: [] },
    { what: "the same turns delivered again", change: ({ turns }) => anew(turns), drawn: [], steps: [], badges: [] },
    {
      // Every turn's place in the conversation changes, and the last agent turn's parts may no
      // longer reply; nothing else of the turns drawn before.
      what: "a new turn after the others",
      change: ({ turns }) => [...anew(turns), { id: 41, from: "person", text: "One more" }],
      drawn: ["One more"],
      steps: [],
      badges: ["40"],
    },
    {
      what: "an answer after the others",
      change: ({ turns }) => [...anew(turns), { id: 41, from: "person", text: "One more" }, { id: 42, from: "agent", text: "Yes", activity: [{ kind: "read", text: "Step 42" }] }],
      drawn: ["One more", "Yes"],
      steps: ["Step 42"],
      badges: ["40"],
    },
    {
      what: "the last turn's reply streaming on",
      change: ({ turns }) => [...anew(turns).slice(0, -1), { ...turns[turns.length - 1], draft: "Still writ", arriving: true }],
      drawn: ["Still writ", last],
      steps: ["Step 40"],
      badges: [],
    },
  ];

  it.each(cases)("draws again only what changed: $what", ({ change, drawn: expected, steps: expectedSteps, badges: expectedBadges }) => {
    forget();
    const { rerender } = render(<Chat label="Helper" turns={turns} send={async () => undefined} />);
    // The turns near the view are drawn, the last one among them.
    expect(drawn).toContain(last);
    expect(badges).toContain("40");
    forget();
    const next = change({ turns });
    if (next === null) {
      const box = screen.getByRole("textbox", { name: "Helper" }) as HTMLTextAreaElement;
      fireEvent.change(box, { target: { value: "h" } });
      fireEvent.change(box, { target: { value: "he" } });
      expect(box.value).toBe("he");
    } else rerender(<Chat label="Helper" turns={next} send={async () => undefined} />);
    expect(drawn).toEqual(expected);
    expect(steps).toEqual(expectedSteps);
    expect(badges).toEqual(expectedBadges);
  });

  it("changes nothing in the page on a key but the text box and its hidden copy", async () => {
    const { container } = render(<Chat label="Helper" turns={turns} send={async () => undefined} attachedPicture={async () => null} />);
    const box = screen.getByRole("textbox", { name: "Helper" }) as HTMLTextAreaElement;
    forget();
    // The first key may make the text sendable, which the send button shows.
    await act(async () => {
      fireEvent.change(box, { target: { value: "h" } });
    });
    const changes: string[] = [];
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        const where = (record.target instanceof Element ? record.target : record.target.parentElement)!;
        const named = where.className || `${where.parentElement?.className ?? ""} > ${where.tagName.toLowerCase()}`;
        changes.push(`${record.type} ${named} ${record.attributeName ?? ""}`.trim());
      }
    });
    observer.observe(container, { subtree: true, childList: true, attributes: true, characterData: true });
    await act(async () => {
      fireEvent.change(box, { target: { value: "he" } });
    });
    observer.disconnect();
    // WebKit lays out and draws only what changed: neither the turns nor the composer's buttons
    // change, nor the text box's own markup (React left to rewrite it would replace its text child).
    expect(changes.sort()).toEqual(["attributes ui-growing-text ui-agent-composer-grow data-value", "childList ui-growing-text-copy > div"]);
    expect(box.value).toBe("he");
    expect(drawn).toEqual([]);
  });

  it.each([
    { what: "nothing else", reader: false, commits: 0 },
    { what: "a part that reads the reply box", reader: true, commits: 2 },
  ])("renders on a key only the parts that read the reply box: $what", async ({ reader, commits }) => {
    const read: string[] = [];
    let bystanders = 0;
    function Reader() {
      read.push(useReplyBox()?.text ?? "none");
      return null;
    }
    function Bystander() {
      bystanders += 1;
      return null;
    }
    const committed: string[] = [];
    render(
      <Profiler id="chat" onRender={(_, phase) => committed.push(phase)}>
        <Chat label="Helper" turns={turns} send={async () => undefined} actions={<Bystander />} suggestions={reader ? <Reader /> : undefined} />
      </Profiler>,
    );
    const box = screen.getByRole("textbox", { name: "Helper" }) as HTMLTextAreaElement;
    // The first key makes the text sendable, which the send button shows.
    await act(async () => {
      fireEvent.change(box, { target: { value: "h" } });
    });
    committed.length = 0;
    read.length = 0;
    bystanders = 0;
    drawn.length = 0;
    for (const value of ["he", "hel"])
      await act(async () => {
        fireEvent.change(box, { target: { value } });
      });
    expect(committed).toHaveLength(commits);
    expect(read).toEqual(reader ? ["he", "hel"] : []);
    expect(bystanders).toBe(0);
    expect(drawn).toEqual([]);
    expect(box.value).toBe("hel");
    expect(box.parentElement!.getAttribute("data-value")).toBe("hel");
  });

  it("keeps what was typed while the turns change, and sends it", () => {
    const send = vi.fn(async () => undefined);
    const { rerender } = render(<Chat label="Helper" turns={turns} send={send} />);
    const box = () => screen.getByRole("textbox", { name: "Helper" }) as HTMLTextAreaElement;
    fireEvent.change(box(), { target: { value: "half a thought" } });
    rerender(<Chat label="Helper" turns={[...anew(turns), { id: 41, from: "agent", text: "Meanwhile" }]} send={send} />);
    expect(box().value).toBe("half a thought");
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(send).toHaveBeenCalledWith("half a thought", { files: [] });
    expect(box().value).toBe("");
  });
});
