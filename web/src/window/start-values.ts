import { useEffect, useState, useSyncExternalStore } from "react";
import type { EngineTransport } from "../transport";
import { APP_WORDS, setLanguage } from "../words";
import { openStartStore, START_DEFAULTS, START_RETRY_MS, type StartStore, type StartValues } from "./start-store";

export { START_DEFAULTS, START_RETRY_MS, openStartStore, type LanguageValue, type StartStore, type StartValues } from "./start-store";

/** Switches the page's words whenever the store's language value changes; gives the stop. */
export function followLanguage(store: StartStore): () => void {
  let applied: StartValues["language"] = START_DEFAULTS.language;  // the page starts in English
  const apply = () => {
    const { language } = store.values();
    if (language === applied) return;
    applied = language;
    setLanguage(typeof language?.language === "string" ? language.language : "en", APP_WORDS, language?.copy?.app);
  };
  apply();
  return store.listen(apply);
}

/** The start values of a store opened earlier (the page's first entry opens it). */
export function useStartStore(store: StartStore): StartValues {
  useEffect(() => store.hold(), [store]);
  return useSyncExternalStore(store.listen, store.values);
}

const noChanges = () => () => undefined;
const noValues = () => START_DEFAULTS;

/** Opens the start subscriptions for this component and keeps their values; each retries after 1,000 ms. */
export function useStartValues(transport: EngineTransport, retryMs = START_RETRY_MS): StartValues {
  const [store, setStore] = useState<StartStore | null>(null);
  useEffect(() => {
    const opened = openStartStore(transport, retryMs);
    const unfollow = followLanguage(opened);
    setStore(opened);
    return () => {
      unfollow();
      opened.stop();
    };
  }, [transport, retryMs]);
  return useSyncExternalStore(store ? store.listen : noChanges, store ? store.values : noValues);
}
