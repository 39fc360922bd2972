/** The agents a person can connect, in the order offered. */
export interface AgentChoice {
  id: "claude" | "openai" | "claude-code";
  title: string;
  usesKey: boolean;
  /** The word group under `onboarding.agent.`. */
  words: "claude" | "openai" | "claudeCode";
  /** One link per step, or null where the step has none. */
  links: [string | null, string | null, string | null];
}

export const AGENT_CHOICES: readonly AgentChoice[] = [
  {
    id: "claude",
    title: "Claude",
    usesKey: true,
    words: "claude",
    links: ["https://console.anthropic.com/settings/keys", "https://console.anthropic.com/settings/billing", null],
  },
  {
    id: "openai",
    title: "OpenAI",
    usesKey: true,
    words: "openai",
    links: ["https://platform.openai.com/api-keys", "https://platform.openai.com/settings/organization/billing", null],
  },
  {
    id: "claude-code",
    title: "Claude Code",
    usesKey: false,
    words: "claudeCode",
    links: ["https://docs.anthropic.com/en/docs/claude-code/setup", null, null],
  },
];

export const EXPERIENCE_TOPICS = ["aiAgents", "programming"] as const;
export const EXPERIENCE_RATINGS = [1, 2, 3, 4, 5] as const;
export type ExperienceTopic = (typeof EXPERIENCE_TOPICS)[number];
export type Experience = Partial<Record<ExperienceTopic, number>>;

/** The stored answers that are answers: known topics with a rating of 1 to 5. */
export function readExperience(stored: unknown): Experience {
  const out: Experience = {};
  if (typeof stored !== "object" || stored === null) return out;
  for (const topic of EXPERIENCE_TOPICS) {
    const rating = (stored as Record<string, unknown>)[topic];
    if (typeof rating === "number" && (EXPERIENCE_RATINGS as readonly number[]).includes(rating)) out[topic] = rating;
  }
  return out;
}

/** The word of the question an agent might ask, by the lowest rating given; null with none. */
export function sampleQuestion(answers: Experience): string | null {
  const ratings = Object.values(answers).filter((rating): rating is number => typeof rating === "number");
  if (ratings.length === 0) return null;
  const lowest = Math.min(...ratings);
  if (lowest <= 2) return "onboarding.experience.sample.plain";
  if (lowest === 3) return "onboarding.experience.sample.connector";
  return "onboarding.experience.sample.technical";
}

/** A text with its parts between single asterisks as emphasis: every second piece. */
export function emphasisPieces(text: string): Array<{ text: string; emphasis: boolean }> {
  return text
    .split("*")
    .map((piece, at) => ({ text: piece, emphasis: at % 2 === 1 }))
    .filter((piece) => piece.text !== "");
}
