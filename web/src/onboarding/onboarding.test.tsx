import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { ToastProvider } from "../kit";
import { startWords } from "../words";
import { AgentConnectForm } from "./agent-connect";
import { AGENT_CHOICES, emphasisPieces, readExperience, sampleQuestion } from "./choices";
import { backFrom } from "./onboarding";

beforeAll(() => startWords());
afterEach(cleanup);

describe("onboarding rules", () => {
  it.each([
    [{}, null],
    [{ aiAgents: 4, programming: 1 }, "onboarding.experience.sample.plain"],
    [{ aiAgents: 3, programming: 5 }, "onboarding.experience.sample.connector"],
    [{ programming: 4 }, "onboarding.experience.sample.technical"],
    [{ aiAgents: 2 }, "onboarding.experience.sample.plain"],
  ])("the sample question for %j is %s", (answers, key) => {
    expect(sampleQuestion(answers)).toBe(key);
  });

  it("keeps only stored answers that are answers", () => {
    expect(readExperience({ aiAgents: 3, programming: 9, other: 2 })).toEqual({ aiAgents: 3 });
    expect(readExperience(null)).toEqual({});
  });

  it("splits emphasis at asterisks, every second piece emphasised", () => {
    expect(emphasisPieces("Welcome to *your* app!")).toEqual([
      { text: "Welcome to ", emphasis: false },
      { text: "your", emphasis: true },
      { text: " app!", emphasis: false },
    ]);
  });

  it.each([
    ["welcome", false, "end"],
    ["experience", false, "welcome"],
    ["experience", true, null],
    ["look", false, "experience"],
    ["connect", false, "look"],
    ["connect", true, null],
    ["connected", false, null],
    ["skipped", false, null],
  ] as const)("Escape from %s (busy %s) goes to %s", (step, busy, to) => {
    expect(backFrom(step, busy)).toBe(to);
  });
});

describe("the connect form", () => {
  function form(connect: (id: string, key: string | undefined) => Promise<unknown>) {
    const sent: Array<[string, string | undefined]> = [];
    const view = render(
      <ToastProvider>
        <AgentConnectForm
          choices={AGENT_CHOICES}
          onConnect={(id, key) => {
            sent.push([id, key]);
            return connect(id, key);
          }}
          onOpenLink={() => undefined}
        />
      </ToastProvider>,
    );
    const key = () => view.container.querySelector<HTMLInputElement>('input[type="password"]');
    const submit = async () => {
      await act(async () => {
        fireEvent.submit(view.container.querySelector("form")!);
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
    };
    return { view, sent, key, submit };
  }

  it("keeps the key and shows the message when connecting fails, and clears both on another choice", async () => {
    const { view, sent, key, submit } = form(() => Promise.reject(new Error("That key was not accepted.")));
    expect(view.container.querySelector('[role="option"][aria-selected="true"]')?.textContent).toContain("Claude");
    fireEvent.change(key()!, { target: { value: "sk-1" } });
    await submit();
    expect(sent).toEqual([["claude", "sk-1"]]);
    expect(view.container.querySelector('[role="alert"]')?.textContent).toBe("That key was not accepted.");
    expect(key()!.value).toBe("sk-1");
    act(() => fireEvent.click(view.container.querySelectorAll('[role="option"]')[2]));
    expect(view.container.querySelector('[role="alert"]')).toBeNull();
    expect(key()).toBeNull();
    await submit();
    expect(sent[1]).toEqual(["claude-code", undefined]);
    act(() => fireEvent.click(view.container.querySelectorAll('[role="option"]')[1]));
    expect(key()!.value).toBe("");
  });

  it("sends a blank key as a blank text and clears the key once connected", async () => {
    const { sent, key, submit } = form(() => Promise.resolve(null));
    await submit();
    fireEvent.change(key()!, { target: { value: "sk-2" } });
    await submit();
    expect(sent).toEqual([
      ["claude", ""],
      ["claude", "sk-2"],
    ]);
    expect(key()!.value).toBe("");
  });
});
