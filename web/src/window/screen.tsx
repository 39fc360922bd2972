import { useCallback, useMemo, type ReactNode } from "react";
import { CommandContext } from "../kit/contexts";
import { useToast } from "../kit/overlays/toast";
import { ModuleCommands } from "../commands";
import { loadModuleView, ModuleHintsContext, SlotContext, type ModuleState, type ViewLoader } from "../host";
import { AppContext } from "../sdk/contexts";
import { AnswerCache, type EngineTransport } from "../transport";
import { useWords } from "../words";
import type { StartValues } from "./start-values";
import type { WindowStateHandle } from "./use-window-state";
import { shownLayout, targetBlockOf, type Layout } from "../layout-format/format";
import type { ViewsOf } from "../layout/links";
import { useFocusBlock } from "../layout/focus-block";
import { BuilderPointer } from "../recorder/builder-pointer";
import type { PointedDraft } from "../recorder/pointing";
import { FloatingView, NodeView } from "../layout/renderer";
import { panelBounds, panelWidth } from "../layout/sizes";
import { useBlockSizes } from "../layout/block-sizes";
import { useModuleTitles } from "../layout/module-titles";
import { useProviders } from "../layout/providers";
import { useWindowApp } from "./window-app";
import { useBlockDrawing } from "./window-blocks";
import { useWindowCommands } from "./window-commands";
import { BundledSheet, StartDialogs, useWindowDialogs } from "./window-dialogs";

export interface ScreenProps {
  transport: EngineTransport;
  values: StartValues;
  windowState: WindowStateHandle;
  idle: ReactNode;
  theme?: string | null;
  /** A dialog covers the window. */
  covered?: boolean;
  /** The view loader (the load tracker's, at start). */
  load?: ViewLoader;
  /** Ends a theme being tried on the window (recovery ends it). */
  endThemePreview?: () => void;
  /** Filled with the window's recovery, so the recovery chord runs the same as the command. */
  recoverRef?: { current: () => void };
  /** Shows a theme for a moment without remembering it; nothing goes back. */
  onPreviewTheme?: (name: string | undefined) => string | void;
  /** Filled with the window's command runner, which the engine's window role uses too. */
  executeRef?: { current: ((command: string, args?: unknown) => unknown) | null };
  /** Told when a target block switches from one link to another (`layout:<name>` or `<module>/<view>`). */
  onSwitch?: (to: string) => void;
}

/** The shown layout with its module views, commands, keys, dialogs and block sizes. */
export function ModulesScreen({ transport, values, windowState, idle, theme = null, covered = false, load = loadModuleView, endThemePreview, recoverRef, onPreviewTheme, executeRef, onSwitch }: ScreenProps) {
  const say = useWords();
  const toast = useToast();
  const state = windowState.state!;
  const { setShared } = windowState;
  const layouts = values.layouts.layouts as Record<string, Layout>;
  const { name: layoutName, layout } = shownLayout(state.layout, layouts);
  const modules = values.modules as ModuleState[];
  const language = values.language.language;
  const registry = useMemo(() => new ModuleCommands(), []);
  const answers = useMemo(() => new AnswerCache(transport), [transport]);
  const sizes = useBlockSizes({ transport, say, layoutName, layout, layouts });
  const dialogs = useWindowDialogs(transport, say, toast);

  const moduleById = useMemo(() => new Map(modules.map((module) => [module.id, module])), [modules]);
  const enabled = useCallback((id: string) => {
    const module = moduleById.get(id);
    return !!module && !module.off;
  }, [moduleById]);
  const titles = useModuleTitles({ modules, moduleById, language, engineCopy: values.language.copy.modules, jobs: values.activity.jobs });
  const viewsOf = useCallback<ViewsOf>(
    (id) => {
      const module = moduleById.get(id);
      if (!module) return "missing";
      if (module.off || !module.build || (module.issues ?? []).length > 0) return "unknown";
      const views: Record<string, { props?: Record<string, never> }> = {};
      for (const [view, build] of Object.entries(module.build.views ?? {})) views[view] = { props: build.props as Record<string, never> };
      return views;
    },
    [moduleById],
  );
  const focusBlock = useFocusBlock();
  const { providerOf, builderBlock, builderModule, available } = useProviders({ modules, layout, registry });

  const runner = useWindowCommands({
    transport, values, windowState, say, toast, registry, layoutName, layout, layouts, moduleById, enabled, viewsOf, providerOf,
    fold: sizes.fold, focusBlock, dialogs, onSwitch, onPreviewTheme, endThemePreview, recoverRef, executeRef,
  });
  const { app, windowReach, moduleReach } = useWindowApp({
    transport, values, windowState, say, toast, theme, registry, answers, modules, moduleById, layoutName, layout, layouts, titles, providerOf, available, runner,
  });

  // The builder starts as the welcome starts it: the agent's settings when it has a problem, the
  // builder with an agent, else the way to connect one.
  const startBuilder = () => {
    if (values.agents.problem) app.run("settings.open", { section: "agent" });
    else if (values.agents.agent) app.run("builder.show", {});
    else dialogs.setOnboarding(true);
  };
  const focusTarget = () => focusBlock(targetBlockOf(layout)?.id);
  // A new app: the engine is ready, nothing is built yet and no module is still loading.
  const welcoming =
    values.status.state === "ready" &&
    values.loaded &&
    !values.built &&
    !modules.some((module) => !module.off && module.build === null && (module.issues ?? []).length === 0);
  // A broken module's card hands its fix request to the builder.
  const fix = (module: string, request: string) => {
    transport.call("builder.fixPressed", { module }).catch(() => undefined);
    setShared("builder.draft", request);
    startBuilder();
  };
  // A pointing hands the builder what the person pointed at, sent with the next message.
  const pointed = (draft: PointedDraft) => {
    setShared("builder.about", draft);
    startBuilder();
  };

  const { parts, slots, hostFor, trayShows } = useBlockDrawing({
    transport, values, windowState, say, idle, covered, load, app, modules, moduleById, enabled, viewsOf, layoutName, layout, layouts, titles, providerOf,
    builderBlock, builderModule, sizes, welcoming, startBuilder, fix,
  });
  const floating = layout.floating ?? [];
  return (
    <AppContext.Provider value={app}>
      <CommandContext.Provider value={windowReach}>
      <ModuleHintsContext.Provider value={moduleReach}>
      <SlotContext.Provider value={slots}>
        <div className="shell-layout-root" data-layout={layoutName} style={{ position: "relative", height: "100%" }}>
          <NodeView node={layout.root} parts={parts} />
          {floating.map((block) => {
            const entry = sizes.local[layoutName];
            const panel = block.panel
              ? {
                  width: panelWidth(block, entry?.widths[block.id], sizes.usable),
                  ...panelBounds(block, sizes.usable),
                  label: say("shell.panel.width"),
                  onChange: (next: number) => sizes.setWidth(layoutName, block.id, next),
                  onDone: (next: number) => sizes.keepWidth(layoutName, block.id, next),
                }
              : null;
            return <FloatingView key={block.id} block={block} parts={parts} panel={panel} />;
          })}
          <div className="shell-tray">
            {floating
              .filter((block) => block.minimized)
              .map((block) => (
                <div key={block.id} className="shell-tray-item" hidden={!(state.hiddenBlocks[block.id] ?? block.hidden === true)}>
                  {trayShows(block.minimized!) ? hostFor(block.minimized!, false, false) : null}
                </div>
              ))}
          </div>
          <StartDialogs dialogs={dialogs} transport={transport} values={values} run={app.run} focusTarget={focusTarget} />
          {builderBlock ? <BuilderPointer transport={transport} builderModule={builderModule} window={{ layout: layoutName, viewTitle: titles.viewTitle }} onPointed={pointed} /> : null}
          {dialogs.bundled ? (
            <BundledSheet shown={dialogs.bundled} onClose={dialogs.closeBundled} app={app} transport={transport} values={values} load={load} nameOf={titles.nameOf} say={say} />
          ) : null}
        </div>
      </SlotContext.Provider>
      </ModuleHintsContext.Provider>
      </CommandContext.Provider>
    </AppContext.Provider>
  );
}
