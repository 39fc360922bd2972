export * from "./words";
export { KIT_WORDS, APP_WORDS } from "./tables";
export { setLanguage, word, currentLanguage, startWords, onWordsChange } from "./current";
export { useWords } from "./use-words";
export { dateTimeFormat, numberFormat, pluralRules, listFormat } from "./intl";
export { FOLLOW_THE_SYSTEM_LANGUAGE, chosenLanguage, languageName, languageOptions } from "./languages";
