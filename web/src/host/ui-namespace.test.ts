import { readFileSync } from "node:fs";
import { expect, it } from "vitest";
import { kitClasses } from "../../scripts/kit-classes.mjs";
import { hostModules } from "./host-modules";
import { UI_NAMES } from "./ui-names";

// Pieces of the kit still being built elsewhere; their names join the namespace by themselves when they land.
const NOT_IN_THIS_BUILD = new Set(
  `AgentComposer AgentSteps ApprovalCard AttachedFile BackToConversation Bubbles CalendarHeader ChangeSummary Chat
  ChatMessage ChatProblem ChatScroll ChatStart ChatTurnItem Composer DatePicker DisclosureList DisclosureRow FeedbackCard
  FeedbackLine FloatingChat Heatmap Hero KeyList ModelMenu MonthGrid PointedThing RecipientField Steps SubjectField Thread
  ThreadMessage TimeGrid recipientsOf stepLabels useDraftFiles useReplyBox`.split(/\s+/),
);

it("lists the kit's 241 names, and the namespace holds those and nothing else", () => {
  expect(new Set(UI_NAMES).size).toBe(241);
  const ui = hostModules()["@tovra/ui"];
  const names = Object.keys(ui).filter((name) => name !== "default");
  expect(names.filter((name) => !UI_NAMES.includes(name))).toEqual([]);
  expect(UI_NAMES.filter((name) => !names.includes(name) && !NOT_IN_THIS_BUILD.has(name))).toEqual([]);
  for (const name of names) expect(ui[name], name).toBeDefined();
});

it("gives KIT_CLASSES as every ui- class of the style sheets, the kit's inner ones left out", () => {
  const ui = hostModules()["@tovra/ui"] as { KIT_CLASSES: string[] };
  expect(ui.KIT_CLASSES).toEqual(kitClasses());
  expect(ui.KIT_CLASSES).toContain("ui-kit-parts");
  expect(ui.KIT_CLASSES).toContain("ui-button");
  expect(ui.KIT_CLASSES).not.toContain("ui-glass");
  expect(ui.KIT_CLASSES.every((name) => /^ui-[\w-]+$/.test(name))).toBe(true);
  const sheet = readFileSync("src/kit/parts/parts.css", "utf8");
  for (const match of sheet.matchAll(/\.(ui-[\w-]+)/g)) expect(ui.KIT_CLASSES).toContain(match[1]);
});

it("gives the small helpers their meaning", () => {
  const ui = hostModules()["@tovra/ui"] as { listIn: (texts: string[]) => string; interfaceLanguage: () => string };
  expect(ui.interfaceLanguage()).toBe("en");
  expect(ui.listIn(["a", "b", "c"])).toBe("a, b, and c");
});
