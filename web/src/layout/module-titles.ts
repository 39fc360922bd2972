import { useCallback, useMemo } from "react";
import type { ModuleState } from "../host";
import { localText, type LocalText } from "../words";
import { isTroubled } from "./app-data";
import { moduleWords } from "./module-words";

type Jobs = readonly unknown[];

interface TitlesInput {
  modules: ModuleState[];
  moduleById: Map<string, ModuleState>;
  language: string;
  /** The engine's own words per module. */
  engineCopy: Record<string, unknown> | undefined;
  jobs: Jobs;
}

/** Module and view names in the window's language, and the engine's own words per module. */
export function useModuleTitles({ modules, moduleById, language, engineCopy, jobs }: TitlesInput) {
  const nameOf = useCallback((module: ModuleState) => localText((module.build?.name as LocalText) ?? module.id, language) || module.id, [language]);

  const views = useMemo(
    () =>
      modules.flatMap((module) =>
        module.off || !module.build
          ? []
          : Object.entries(module.build.views ?? {}).map(([view, build]) => ({
              module: module.id,
              view,
              title: localText(build.title as LocalText, language) || view,
              description: build.description ?? "",
              troubled: isTroubled(module, jobs),
              provides: build.provides ?? [],
            })),
      ),
    [modules, language, jobs],
  );

  // The engine's own words per module (titles prefer them over the build's), along the language chain.
  const engineWords = useMemo(
    () => new Map(Object.entries(engineCopy ?? {}).map(([id, copy]) => [id, moduleWords(language, undefined, copy)])),
    [engineCopy, language],
  );
  const payloadWord = useCallback(
    (module: string, key: string) => {
      const words = engineWords.get(module);
      const word = words && Object.prototype.hasOwnProperty.call(words, key) ? words[key] : undefined;
      return typeof word === "string" ? word : undefined;
    },
    [engineWords],
  );

  const viewTitle = (module: string, view: string) => localText(moduleById.get(module)?.build?.views?.[view]?.title as LocalText, language) || view;

  return { nameOf, views, payloadWord, viewTitle };
}
