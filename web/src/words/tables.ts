import appEn from "./tables/app.en.json";
import appSv from "./tables/app.sv.json";
import kitEn from "./tables/kit.en.json";
import kitSv from "./tables/kit.sv.json";
import type { WordTable } from "./words";

/** The texts of the kit's own controls. */
export const KIT_WORDS: WordTable = { en: kitEn, sv: kitSv };

/**
 * The texts of the frame, onboarding, problems, the shell's window messages, the module SDK and
 * the engine. The shell builds its own eleven window words from app.en.json, so both sides
 * read one table.
 */
export const APP_WORDS: WordTable = { en: appEn, sv: appSv };
