import { APP_WORDS } from "./tables";
import type { WordTable } from "./words";

export const FOLLOW_THE_SYSTEM_LANGUAGE = "system";

export function chosenLanguage(value: string): string | null {
  return value === FOLLOW_THE_SYSTEM_LANGUAGE ? null : value;
}

/** The language's own name (or its name in another language), first letter upper case. */
export function languageName(tag: string, inLanguage?: string): string {
  const shownIn = inLanguage ?? tag;
  try {
    const name = new Intl.DisplayNames([shownIn], { type: "language", fallback: "none" }).of(tag);
    if (!name) return tag;
    return name.charAt(0).toLocaleUpperCase(shownIn) + name.slice(1);
  } catch {
    return tag;
  }
}

export interface LanguageOption {
  value: string;
  label: string;
}

/** "Follow the computer" first, then every language the words have, plus the chosen one. */
export function languageOptions(
  value: string,
  say: (systemName: string) => string,
  system: string,
  engineCopy: WordTable = {},
): LanguageOption[] {
  const tags = new Set<string>([...Object.keys(APP_WORDS), ...Object.keys(engineCopy)]);
  if (value !== FOLLOW_THE_SYSTEM_LANGUAGE) tags.add(value);
  return [
    { value: FOLLOW_THE_SYSTEM_LANGUAGE, label: say(languageName(system)) },
    ...[...tags].map((tag) => ({ value: tag, label: languageName(tag) })),
  ];
}
