import { APP_WORDS, KIT_WORDS } from "./tables";
import { fillWord, mergeWords, type Params, type WordTable, type Words } from "./words";

let language = "en";
let table: Words = mergeWords("en", KIT_WORDS);
const listeners = new Set<() => void>();
let version = 0;

/** The current language becomes the tag and the table the kit words under the given ones. */
export function setLanguage(tag: string, ...tables: Array<WordTable | undefined | null>): void {
  language = tag;
  table = mergeWords(tag, KIT_WORDS, ...tables);
  version++;
  for (const listener of [...listeners]) listener();
}

export function word(key: string, params?: Params): string {
  return fillWord(table, key, params, language);
}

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
