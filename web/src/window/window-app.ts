import { useCallback, useEffect, useMemo, useRef } from "react";
import { APP_COMMANDS, checkCommand, type ModuleCommands } from "../commands";
import type { ModuleState } from "../host";
import { bindingsOf, installKeyDispatch, IS_MAC, keySources, type KeyAction } from "../keys";
import type { useToast } from "../kit/overlays/toast";
import type { AppValue } from "../sdk/contexts";
import { runModuleAction, type AnswerCache, type EngineTransport } from "../transport";
import type { useWords } from "../words";
import type { StartValues } from "./start-values";
import type { WindowStateHandle } from "./use-window-state";
import { appModules, commandReach, keyTables, offeredParts } from "../layout/app-data";
import { isViewLink, treeNodes, type Layout } from "../layout-format/format";
import { moduleWords } from "../layout/module-words";
import type { useModuleTitles } from "../layout/module-titles";
import type { useWindowCommands } from "./window-commands";
import { markKeyAnswered } from "./start-marks";

type Say = ReturnType<typeof useWords>;
type Toast = ReturnType<typeof useToast>;

export interface AppInput {
  transport: EngineTransport;
  values: StartValues;
  windowState: WindowStateHandle;
  say: Say;
  toast: Toast;
  theme: string | null;
  registry: ModuleCommands;
  answers: AnswerCache;
  modules: ModuleState[];
  moduleById: Map<string, ModuleState>;
  layoutName: string;
  layout: Layout;
  layouts: Record<string, Layout>;
  titles: ReturnType<typeof useModuleTitles>;
  providerOf: (service: string) => { module: string; view: string } | null;
  available: (action: KeyAction) => boolean;
  runner: ReturnType<typeof useWindowCommands>;
}

/** What modules see of the app, the key tables and hints, and the window's key dispatch. */
export function useWindowApp(input: AppInput) {
  const { transport, values, windowState, say, toast, theme, registry, answers, modules, moduleById, layoutName, layout, layouts, providerOf, available } = input;
  const { nameOf, views, payloadWord } = input.titles;
  const { runCommand, showProblem } = input.runner;
  const { sharedValues, setShared } = windowState;
  const state = windowState.state!;
  const language = values.language.language;

  const keySourceInputs = useMemo(
    () => ({
      say,
      modules: modules.filter((module) => !module.off).map((module) => ({ id: module.id, keys: module.build?.keys, words: (key: string) => payloadWord(module.id, key) })),
      layoutName,
      layoutKeys: layout.keys,
      keysJson: values.keys.keys as Record<string, unknown>,
    }),
    [say, modules, payloadWord, layoutName, layout.keys, values.keys.keys],
  );
  const tables = useMemo(() => keyTables(keySourceInputs, available, say, IS_MAC), [keySourceInputs, available, say]);

  const app = useMemo<AppValue>(
    () => ({
      language,
      copyOf: (id) => moduleWords(language, moduleById.get(id)?.build?.copy, values.language.copy.modules[id]),
      modules: appModules(modules, language, payloadWord, nameOf, values.activity.jobs),
      views,
      parts: offeredParts(modules),
      layout: layoutName,
      layouts: Object.keys(layouts),
      theme,
      themes: Object.entries(values.themes.themes).map(([name, entry]) => ({ name, appearance: entry.appearance, colors: entry.colors })),
      themeChoice: values.themes.choice,
      themeSetByLayout: !!layout.theme,
      commands: APP_COMMANDS,
      blocks: [...treeNodes(layout.root), ...(layout.floating ?? [])].map((node) => ({
        id: node.id,
        shows: "content" in node && isViewLink(node.content) ? { module: node.content.module, view: node.content.view } : null,
      })),
      provider: providerOf,
      engine: { status: values.status.state, connected: values.connected },
      keys: tables.listed,
      blockHidden: (id) => state.hiddenBlocks[id] ?? false,
      run: (command, args) => showProblem(runCommand(command, args)),
      runEntry: ({ command, args }) => {
        if (!registry.has(command)) {
          const problem = checkCommand(command, args, say);
          if (problem) return void toast({ title: problem, tone: "danger" });
        }
        showProblem(runCommand(command, args));
      },
      runAction: (module, action, args) => runModuleAction(transport, module, action, args),
      answers,
      shared: (key) => sharedValues.get(key),
      setShared,
      watchShared: (key, listener) => sharedValues.watch(key, listener),
      moduleCommands: registry,
      underConstruction: (id) => values.underConstruction.some((entry) => entry.kind === "module" && entry.name === id),
    }),
    [language, moduleById, modules, nameOf, payloadWord, views, layoutName, layouts, layout, theme, tables, providerOf, values, state.hiddenBlocks, showProblem, runCommand, registry, say, toast, transport, answers, sharedValues, setShared],
  );

  // Keys: bindings are built afresh at every press.
  const keyState = useRef({ layoutName, layout, modules, keys: values.keys.keys, app, available });
  keyState.current = { layoutName, layout, modules, keys: values.keys.keys, app, available };
  useEffect(
    () =>
      installKeyDispatch(window, () => ({
        mac: IS_MAC,
        bindings: (focused) =>
          bindingsOf(
            keySources({
              say,
              modules: keyState.current.modules.filter((module) => !module.off).map((module) => ({ id: module.id, keys: module.build?.keys })),
              layoutName: keyState.current.layoutName,
              layoutKeys: keyState.current.layout.keys,
              keysJson: keyState.current.keys as Record<string, unknown>,
              focusedModule: focused,
            }),
            say,
          ),
        available: (action: KeyAction) => keyState.current.available(action),
        moduleOf: (command) => registry.ownerOf(command)?.module ?? null,
        execute: (command, args) => {
          const result = runCommand(command, args);
          markKeyAnswered();
          return result;
        },
        toast: (text) => toast({ title: text, tone: "danger" }),
      })),
    [registry, runCommand, say, toast],
  );

  const shownHints = sharedValues.get("keyHints") === true;
  const windowReach = useMemo(() => commandReach(tables.window, shownHints, (command, args) => app.runEntry({ command, args })), [tables, shownHints, app]);
  const moduleReach = useCallback(
    (module: string) => {
      const table = tables.modules.get(module);
      return table ? commandReach(table, shownHints, (command, args) => app.runEntry({ command, args })) : null;
    },
    [tables, shownHints, app],
  );
  return { app, windowReach, moduleReach };
}
