import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { Chat, FloatingChat, type ChatProps } from "./chat";
import { FeedbackCard, FeedbackLine } from "./feedback";
import { ModelMenu } from "./model-menu";
import { ChatTurnItem } from "./turn";

beforeAll(() => startWords());
afterEach(cleanup);

const box = () => screen.getByRole("textbox", { name: "Builder" }) as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(box(), { target: { value: text } });
const enter = () => fireEvent.keyDown(box(), { key: "Enter" });
const picture = new File(["x"], "shot.png", { type: "image/png" });
const attach = (file: File) => {
  const input = document.querySelector(".ui-agent-composer input[type=file]") as HTMLInputElement;
  Object.defineProperty(input, "files", { value: [file], configurable: true });
  fireEvent.change(input);
};

function setup(props: Partial<ChatProps> = {}) {
  vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:draft");
  vi.spyOn(URL, "revokeObjectURL").mockReturnValue(undefined);
  return render(<Chat label="Builder" turns={[]} attachedPicture={async () => null} {...props} />);
}

describe("sending from a chat", () => {
  it("trims the text, sends a blank text with a file, and nothing at all", async () => {
    const send = vi.fn(async () => undefined);
    setup({ send });
    type("   ");
    enter();
    expect(send).not.toHaveBeenCalled();
    type("  hello  ");
    enter();
    expect(send).toHaveBeenLastCalledWith("hello", { files: [] });
    attach(picture);
    await screen.findByRole("button", { name: "Remove shot.png" });
    enter();
    expect(send).toHaveBeenLastCalledWith("", { files: [picture] });
    await waitFor(() => expect(screen.queryByRole("button", { name: "Remove shot.png" })).toBeNull());
  });

  it("puts a failed message and its files back before what was typed since, and shows why", async () => {
    let reject: (error: Error) => void = () => undefined;
    const send = vi.fn(() => new Promise((_, no) => (reject = no)));
    setup({ send });
    attach(picture);
    type("first message");
    enter();
    expect(box().value).toBe("");
    type("typed meanwhile");
    await act(async () => reject(new Error("The engine is not running.")));
    expect(box().value).toBe("first message\n\ntyped meanwhile");
    expect(screen.getByRole("button", { name: "Remove shot.png" })).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain("The engine is not running.");
  });

  it("restores a failed message alone into an empty box", async () => {
    setup({ send: () => Promise.reject(new Error("No.")) });
    type("try this");
    enter();
    await waitFor(() => expect(box().value).toBe("try this"));
  });
});

describe("a chat's parts", () => {
  const turns = [
    { id: 1, from: "person" as const, text: "Make a list" },
    { id: 2, from: "agent" as const, text: "Done." },
  ];

  it("disables the corner actions while working", () => {
    const { rerender } = render(<Chat label="Builder" turns={turns} startOver={async () => undefined} earlier={[{ id: 9, title: "Old" }]} openEarlier={async () => undefined} />);
    expect(screen.getByRole("button", { name: "New conversation" })).toHaveProperty("disabled", false);
    fireEvent.click(screen.getByRole("button", { name: "Earlier conversations" }));
    expect(screen.getByRole("heading", { name: "Earlier conversations" })).toBeTruthy();
    rerender(<Chat label="Builder" turns={turns} working startOver={async () => undefined} earlier={[{ id: 9, title: "Old" }]} openEarlier={async () => undefined} />);
    expect(screen.queryByRole("heading", { name: "Earlier conversations" })).toBeNull();
    expect(screen.getByRole("button", { name: "New conversation" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Earlier conversations" })).toHaveProperty("disabled", true);
  });

  it("shows the connect words and a disabled composer when no agent is connected", () => {
    render(<Chat label="Builder" turns={[]} agentConnected={false} examples={[{ text: "Plan my week" }]} />);
    expect(screen.getByText("Connect your agent in Settings to start.")).toBeTruthy();
    expect(screen.queryByText("Plan my week")).toBeNull();
    expect(box().disabled).toBe(true);
  });

  it("puts a chosen example in the draft, and shows nothing said for a bare connected chat", () => {
    const { container, rerender } = render(<Chat label="Builder" turns={[]} examples={[{ text: "Plan my week" }]} />);
    fireEvent.click(screen.getByRole("button", { name: /Plan my week/ }));
    expect(box().value).toBe("Plan my week");
    rerender(<Chat label="Builder" turns={[]} />);
    expect(container.querySelector(".ui-chat-start")).toBeNull();
    expect(container.querySelector(".ui-chat-scroll-content")?.textContent).toBe("");
  });

  it("shows waiting messages with their actions and reports a refused one", async () => {
    const sendNow = vi.fn(() => Promise.reject(new Error("Too late.")));
    const { container } = render(
      <Chat
        label="Builder"
        turns={turns}
        waiting={[
          { id: 4, text: "and sort it" },
          { id: 5, text: "now", sendingNow: true },
        ]}
        sendNow={sendNow}
        removeWaiting={async () => undefined}
      />,
    );
    const waiting = [...container.querySelectorAll(".ui-chat-turn[data-waiting]")];
    expect(waiting.map((turn) => [turn.getAttribute("data-waiting"), turn.querySelector(".ui-turn-state")?.textContent])).toEqual([
      ["waiting", "Waiting"],
      ["sending", "Sending now"],
    ]);
    expect(screen.getAllByRole("button", { name: "Send now" })).toHaveLength(1);
    expect(screen.getAllByRole("button", { name: "Remove this message" })).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Send now" }));
    expect(sendNow).toHaveBeenCalledWith(4);
    expect((await screen.findByRole("alert")).textContent).toContain("Too late.");
  });

  it("lets a kit part in the last agent turn reply with its text alone, and shows a refusal", async () => {
    const fence = '```kit\n{"type":"Button","props":{"label":"Yes, do it","reply":"Yes"}}\n```';
    const send = vi.fn(() => Promise.reject(new Error("The agent is busy.")));
    render(<Chat label="Builder" turns={[turns[0], { id: 2, from: "agent", text: `Shall I?\n\n${fence}` }]} send={send} />);
    fireEvent.click(await screen.findByRole("button", { name: "Yes, do it" }));
    expect(send).toHaveBeenCalledWith("Yes", { files: [] });
    expect((await screen.findByRole("alert")).textContent).toContain("The agent is busy.");
    expect(await screen.findByText("That didn't work")).toBeTruthy();
    expect(box().value).toBe("");
  });

  it("leaves the steps out while a turn streams its first words", () => {
    const { container, rerender } = render(<ChatTurnItem turn={{ id: 3, from: "agent", draft: "Hel", arriving: true }} />);
    expect(container.querySelector(".ui-agent-steps")).toBeNull();
    expect(container.querySelector(".ui-chat-draft")?.getAttribute("aria-busy")).toBe("true");
    rerender(<ChatTurnItem turn={{ id: 3, from: "agent", arriving: true }} />);
    expect(screen.getByRole("list", { name: "Doing" }).textContent).toBe("Thinking");
  });
});

describe("floating chat", () => {
  function Floating() {
    const [open, setOpen] = useState(true);
    return (
      <>
        <button onClick={() => setOpen((was) => !was)}>toggle</button>
        <FloatingChat label="Builder" open={open} onClose={() => setOpen(false)} turns={[]} />
      </>
    );
  }

  it("draws its content only while open and keeps the draft when it closes", async () => {
    render(<Floating />);
    const input = () => document.querySelector(".ui-chat-floating textarea") as HTMLTextAreaElement;
    fireEvent.change(input(), { target: { value: "half a thought" } });
    expect(document.querySelector(".ui-chat-floating .ui-chat-scroll")).toBeNull();
    fireEvent.click(screen.getByText("toggle"));
    await waitFor(() => expect(document.querySelector(".ui-chat-floating")).toBeNull());
    fireEvent.click(screen.getByText("toggle"));
    expect(input().value).toBe("half a thought");
  });
});

describe("ModelMenu", () => {
  const models = [
    { id: "fast", name: "Fast", hint: "Quick answers" },
    { id: "deep", name: "Deep", hint: null },
  ];

  it("draws nothing without a current model and lists one that is not offered", async () => {
    const { container, rerender } = render(<ModelMenu label="Model" models={models} model={null} />);
    expect(container.innerHTML).toBe("");
    rerender(<ModelMenu label="Model" models={[...models, { id: "fast", name: "Fast again" }, null as never]} model="custom-1" />);
    expect(screen.getByRole("button").textContent).toContain("custom-1");
    fireEvent.click(screen.getByRole("button"));
    // jsdom treats popover elements as hidden, so the queries include hidden ones.
    const items = await screen.findAllByRole("menuitemradio", { hidden: true });
    expect(items.map((item) => item.textContent?.replace("Quick answers", ""))).toEqual(["Fast", "Deep", "custom-1"]);
    expect(items.map((item) => item.getAttribute("aria-checked"))).toEqual(["false", "false", "true"]);
  });

  it("passes a refused choice on", async () => {
    const onRefused = vi.fn();
    render(<ModelMenu label="Model" models={models} model="fast" choose={() => Promise.reject(new Error("Not allowed."))} onRefused={onRefused} />);
    fireEvent.click(screen.getByRole("button"));
    const items = await screen.findAllByRole("menuitemradio", { hidden: true });
    fireEvent.click(items[1]);
    await waitFor(() => expect(onRefused).toHaveBeenCalled());
  });
});

describe("feedback", () => {
  const report = { kind: "missing" as const, summary: "No dark theme", details: "It hurts at night", where: { module: "Notes", view: "List" }, askedByPerson: true, app: { version: "0.9.24", os: "Debian 12" } };
  const sendButton = () => screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;

  it.each([
    ["no picture", null, false, "Goes to the people who make this app. It also carries app 0.9.24, Debian 12 and a random number for this install. Nothing else."],
    ["a picture still loading", { src: null }, true, null],
    ["a failed picture", { src: null, failed: true }, true, "The picture could not be shown, so this cannot be sent."],
    ["a picture", { src: "blob:x" }, false, null],
  ])("with %s", (_, picture, disabled, note) => {
    render(<FeedbackCard report={report} picture={picture} />);
    expect(sendButton().disabled).toBe(disabled);
    expect(screen.getByText("Missing")).toBeTruthy();
    expect(screen.getByText("Notes › List")).toBeTruthy();
    expect(screen.getByText("You asked for this")).toBeTruthy();
    if (note) expect(screen.getByText(note)).toBeTruthy();
  });

  it("tells where a report stands", () => {
    render(<FeedbackLine state="failed" summary="No dark theme" />);
    expect(document.querySelector(".ui-feedback-line")?.textContent).toBe("Feedback will be sent when it canNo dark theme");
  });
});

describe("hostile props", () => {
  it("draws what can be drawn and never throws", () => {
    const odd = [null, 3, "x", { id: {}, from: 5, text: 7, activity: "no", thinking: {}, attached: [null, { name: 4 }] }] as never;
    expect(() =>
      render(
        <>
          <Chat label={5 as never} turns={odd} waiting={odd} earlier={odd} examples={odd} icon={"no-such" as never} modelPicker={{ models: odd, model: "m" }} labels={{ you: 3, stepsBefore: () => { throw new Error("no"); } } as never} />
          <FeedbackCard report={null as never} picture={"x" as never} />
          <FeedbackLine state={"odd" as never} summary={4 as never} />
          <ChatTurnItem turn={null as never} />
          <ModelMenu label="Model" models={"x" as never} model="a" />
        </>,
      ),
    ).not.toThrow();
  });
});
