import { useSyncExternalStore } from "react";
import { onWordsChange, word, wordsVersion } from "./current";

/** Re-renders the caller when the language changes and gives the word function. */
export function useWords(): typeof word {
  useSyncExternalStore(onWordsChange, wordsVersion);
  return word;
}
