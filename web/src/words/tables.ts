import appEn from "./tables/app.en.json";
import appSvText from "./tables/app.sv.json?raw";
import kitEn from "./tables/kit.en.json";
import kitSvText from "./tables/kit.sv.json?raw";
import type { WordTable, Words } from "./words";

// English is needed at every start; the Swedish words are kept as JSON text and read the first
// time Swedish is asked for.
function withSwedish(en: Words, swedishText: string): WordTable {
  let sv: Words | undefined;
  return Object.defineProperty({ en } as WordTable, "sv", {
    enumerable: true,
    get: () => (sv ??= JSON.parse(swedishText) as Words),
  });
}

/** The texts of the kit's own controls. */
export const KIT_WORDS: WordTable = withSwedish(kitEn, kitSvText);

/**
 * The texts of the frame, onboarding, problems, the shell's window messages, the module SDK and
 * the engine. The shell builds its own eleven window words from app.en.json, so both sides
 * read one table.
 */
export const APP_WORDS: WordTable = withSwedish(appEn, appSvText);
