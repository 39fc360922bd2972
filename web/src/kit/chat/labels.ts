import { word, wordsVersion } from "../../words/current";

/** Every word of a conversation, overridable one by one through `labels`. */
export interface ConversationLabels {
  thinking: string;
  stepsBefore: (count: number) => string;
  workedThrough: (count: number) => string;
  earlierSteps: string;
  doing: string;
  did: string;
  you: string;
  agent: string;
  send: string;
  stop: string;
  continue: string;
  working: string;
  stopped: string;
  writeMore: string;
  pressEscAgain: string;
  attach: string;
  remove: string;
  dropToAttach: string;
  waiting: string;
  sendingNow: string;
  sendNow: string;
  removeMessage: string;
  newConversation: string;
  earlier: string;
  connectAgent: string;
  model: string;
}

export type StepLabels = Pick<ConversationLabels, "thinking" | "stepsBefore" | "workedThrough" | "earlierSteps" | "doing" | "did">;

/** The six step words in the current language. */
export function stepLabels(): StepLabels {
  return {
    thinking: word("kit.steps.thinking"),
    stepsBefore: (count) => word("kit.steps.before", { count }),
    workedThrough: (count) => word("kit.steps.workedThrough", { count }),
    earlierSteps: word("kit.steps.earlier"),
    doing: word("kit.steps.doing"),
    did: word("kit.steps.did"),
  };
}

function kitLabels(): ConversationLabels {
  return {
    ...stepLabels(),
    you: word("kit.you"),
    agent: word("kit.chat.agent"),
    send: word("kit.send"),
    stop: word("kit.chat.stop"),
    continue: word("kit.chat.continue"),
    working: word("kit.chat.working"),
    stopped: word("kit.chat.stopped"),
    writeMore: word("kit.chat.writeMore"),
    pressEscAgain: word("kit.chat.pressEscAgain"),
    attach: word("kit.attach"),
    remove: word("kit.remove"),
    dropToAttach: word("kit.dropToAttach"),
    waiting: word("kit.chat.waiting"),
    sendingNow: word("kit.chat.sendingNow"),
    sendNow: word("kit.chat.sendNow"),
    removeMessage: word("kit.chat.removeMessage"),
    newConversation: word("kit.chat.newConversation"),
    earlier: word("kit.chat.earlier"),
    connectAgent: word("kit.chat.connectAgent"),
    model: word("kit.chat.model"),
  };
}

const COUNTED = new Set(["stepsBefore", "workedThrough"]);

// Every turn, step list and composer asks for its labels at each drawing: they are made once per
// language, and once per overrides object, not anew each time.
let madeFor = -1;
let kit: ConversationLabels | undefined;
let overridden = new WeakMap<object, ConversationLabels>();

/**
 * The kit words under a caller's overrides. Overrides of the wrong type are skipped; a counted
 * label may be given as a text (the same for every count) or as a function of the count. The same
 * overrides object gives the same labels object while the words stay.
 */
export function labelsOf(overrides?: Partial<Record<keyof ConversationLabels, unknown>> | null): ConversationLabels {
  if (madeFor !== wordsVersion()) {
    madeFor = wordsVersion();
    kit = undefined;
    overridden = new WeakMap();
  }
  kit ??= kitLabels();
  if (!overrides || typeof overrides !== "object") return kit;
  let made = overridden.get(overrides);
  if (!made) {
    made = withOverrides(kit, overrides);
    overridden.set(overrides, made);
  }
  return made;
}

function withOverrides(kit: ConversationLabels, overrides: Partial<Record<keyof ConversationLabels, unknown>>): ConversationLabels {
  const labels = { ...kit } as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(overrides)) {
    if (!(key in labels)) continue;
    if (COUNTED.has(key)) {
      if (typeof value === "function") {
        const kitWords = labels[key] as (count: number) => string;
        labels[key] = (count: number) => {
          try {
            const text: unknown = (value as (count: number) => unknown)(count);
            return typeof text === "string" ? text : kitWords(count);
          } catch {
            return kitWords(count);
          }
        };
      } else if (typeof value === "string") labels[key] = () => value;
    } else if (typeof value === "string") labels[key] = value;
  }
  return labels as unknown as ConversationLabels;
}
