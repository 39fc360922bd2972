import { mergeWords, type WordTable, type Words } from "../words";

const tableOf = (value: unknown): WordTable | undefined => (typeof value === "object" && value !== null && !Array.isArray(value) ? (value as WordTable) : undefined);

/** A module's words: its build's copy overlaid by the engine's copy, along the language chain. */
export function moduleWords(tag: string, buildCopy: unknown, engineCopy: unknown): Words {
  return mergeWords(tag, tableOf(buildCopy), tableOf(engineCopy));
}
