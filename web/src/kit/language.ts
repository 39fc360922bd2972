import { useRef } from "react";
import { currentLanguage } from "../words/current";
import { listFormat } from "../words/intl";

/** The current language tag of the page's words. */
export function interfaceLanguage(): string {
  return currentLanguage();
}

/** Texts joined as a list in the interface language ("a, b and c"). */
export function listIn(texts: readonly string[]): string {
  const items = Array.isArray(texts) ? texts.map(String) : [];
  try {
    return listFormat(currentLanguage(), { type: "conjunction" }).format(items);
  } catch {
    return items.join(", ");
  }
}

/** A reference whose current value is always the value given at the latest render. */
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  // Written during render on purpose: readers in effects and handlers see this render's value.
  ref.current = value;
  return ref;
}
