import { APP_WORDS, KIT_WORDS } from "./tables";
import { fillWord, formatLanguage, mergeWords, wordsLanguage, type Params, type WordTable, type Words } from "./words";

// The locale of the words shown, which formats and plurals follow (not the tag asked for when
// there are no words in its language).
let language = "en";
let table: Words = mergeWords("en", KIT_WORDS);
const listeners = new Set<() => void>();
let version = 0;

/** The current language becomes the tag and the table the kit words under the given ones. */
export function setLanguage(tag: string, ...tables: Array<WordTable | undefined | null>): void {
  const shown = wordsLanguage(tag, KIT_WORDS, ...tables);
  language = formatLanguage(tag, shown);
  table = mergeWords(tag, KIT_WORDS, ...tables);
  // Screen readers and hyphenation read the page in the language of its words.
  if (typeof document !== "undefined" && document.documentElement.lang !== shown) document.documentElement.lang = shown;
  version++;
  for (const listener of [...listeners]) listener();
}

export function word(key: string, params?: Params): string {
  return fillWord(table, key, params, language);
}

/** The locale of the words shown: the kit's numbers, dates and lists use it. */
export function currentLanguage(): string {
  return language;
}

/** Tells when the words change, for the page's re-render hook. */
export function onWordsChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

export function wordsVersion(): number {
  return version;
}

/** The page's start words: English with the app table. */
export function startWords(): void {
  setLanguage("en", APP_WORDS);
}
