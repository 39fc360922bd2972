import { useCallback, useRef } from "react";
import { execute, openLink, showBlock, showWhereShown, toggleBlock, toggleLink, type LinkWorld, type ModuleCommands, type Operation, type WindowCommands } from "../commands";
import type { ModuleState } from "../host";
import type { useToast } from "../kit/overlays/toast";
import { stepTextSize } from "../sdk/pure";
import { errorMessage, runModuleAction, type EngineTransport } from "../transport";
import type { useWords } from "../words";
import type { StartValues } from "./start-values";
import type { WindowStateHandle } from "./use-window-state";
import { jobBusy } from "../layout/app-data";
import { focusNextBlock } from "../layout/focus-block";
import { isObject, targetBlockOf, type Layout, type Link } from "../layout-format/format";
import { checkLink, type ViewsOf } from "../layout/links";
import { builderBlockOf } from "../layout/providers";
import type { useWindowDialogs } from "./window-dialogs";

type Say = ReturnType<typeof useWords>;
type Toast = ReturnType<typeof useToast>;

export interface CommandsInput {
  transport: EngineTransport;
  values: StartValues;
  windowState: WindowStateHandle;
  say: Say;
  toast: Toast;
  registry: ModuleCommands;
  layoutName: string;
  layout: Layout;
  layouts: Record<string, Layout>;
  moduleById: Map<string, ModuleState>;
  enabled: (id: string) => boolean;
  viewsOf: ViewsOf;
  providerOf: (service: string) => { module: string; view: string } | null;
  fold: WindowCommands["foldBlock"];
  focusBlock: (id: string | undefined) => void;
  dialogs: ReturnType<typeof useWindowDialogs>;
  onSwitch?: (to: string) => void;
  onPreviewTheme?: (name: string | undefined) => string | void;
  endThemePreview?: () => void;
  recoverRef?: { current: () => void };
  executeRef?: { current: ((command: string, args?: unknown) => unknown) | null };
}

/** The window's commands: what each does here, and one runner that checks and runs them. */
export function useWindowCommands(input: CommandsInput) {
  const { transport, values, windowState, say, toast, registry, layoutName, layout, layouts, moduleById, enabled, viewsOf, providerOf, fold, focusBlock, dialogs } = input;
  const { update, sharedValues, setShared } = windowState;
  const back = useRef<Record<string, Link | null | undefined>>({});
  const running = useRef(new Set<string>());

  const world = useCallback(
    (): LinkWorld => ({
      layout,
      layouts,
      state: windowState.state!,
      back: back.current,
      canStillOpen: (link) => ("layout" in link ? !!layouts[link.layout] : enabled(link.module)),
      checkBeforeOpen: (link) => {
        if ("module" in link) {
          const module = moduleById.get(link.module);
          if (module?.off) return say("problem.moduleOff", { module: link.module });
          if (module && module.build === null && (module.issues ?? []).length === 0) return say("problem.moduleLoading", { module: link.module });
        }
        return checkLink(link, say, viewsOf, layouts);
      },
      say,
    }),
    [layout, layouts, windowState.state, enabled, moduleById, say, viewsOf],
  );

  const switchedRef = useRef(input.onSwitch);
  switchedRef.current = input.onSwitch;
  const apply = useCallback(
    (operation: Operation | undefined): string | void => {
      if (!operation) return;
      if ("problem" in operation) return operation.problem;
      if (operation.switching) {
        const to = operation.switching.to;
        switchedRef.current?.("layout" in to ? `layout:${to.layout}` : `${to.module}/${to.view}`);
      }
      if (operation.back) {
        if (operation.back.link) back.current[operation.back.block] = operation.back.link;
        else delete back.current[operation.back.block];
      }
      const change = operation.change;
      if (change) update((old) => ({ ...old, ...change(old) }));
      focusBlock(operation.focus);
    },
    [update, focusBlock],
  );

  function connectorView(name: string, key: string, noView: string, nowhere: string): string | void {
    const view = providerOf("connectors");
    if (!view) return say(noView, { name });
    const operation = showWhereShown(world(), view);
    if (!operation) return say(nowhere, { name });
    const problem = apply(operation);
    if (problem) return problem;
    setShared(key, name);
  }

  const commands: WindowCommands = {
    openLink: (link, block, whereShown) => apply(openLink(world(), link, block, whereShown)),
    toggleLink: (link, block) => apply(toggleLink(world(), link, block)),
    toggleBlock: (target) => apply(toggleBlock(world(), target)),
    showBlock: (target) => apply(showBlock(world(), target)),
    foldBlock: fold,
    runAction: (module, action, title) => {
      const key = `${module}:${action}`;
      if (running.current.has(key)) {
        toast({ title, description: say("shell.run.stillRunning") });
        return `${title} is still running.`;
      }
      running.current.add(key);
      return runModuleAction(transport, module, action).then(
        () => {
          running.current.delete(key);
          toast({ title, description: say("shell.run.done"), tone: "success" });
        },
        (error) => {
          running.current.delete(key);
          toast({ title, description: errorMessage(error), tone: "danger" });
          return errorMessage(error);
        },
      );
    },
    runJob: (module, job, title) => {
      if (jobBusy(values.activity.jobs, module, job)) {
        toast({ title, description: say("shell.run.alreadyRunning") });
        return `${title} is already running.`;
      }
      return transport.call("jobs.run", { module, job }).then(
        () => void toast({ title, description: say("shell.run.started") }),
        (error) => {
          toast({ title, description: errorMessage(error), tone: "danger" });
          return errorMessage(error);
        },
      );
    },
    focusNextBlock: () => focusNextBlock(document, focusBlock),
    focusTarget: () => focusBlock(targetBlockOf(layout)?.id),
    switchLayout: (name) => {
      if (!layouts[name]) return say("shell.noLayout", { name });
      update((old) => ({ ...old, layout: name }));
    },
    switchTheme: (name) => (layout.theme ? say("shell.layoutNamesItsTheme", { name: layoutName }) : transport.call("themes.switch", { name }).then(() => undefined, (error) => errorMessage(error))),
    followSystemTheme: () => (layout.theme ? say("shell.layoutNamesItsTheme", { name: layoutName }) : transport.call("themes.followSystem", {}).then(() => undefined, (error) => errorMessage(error))),
    previewTheme: (name) => input.onPreviewTheme?.(name),
    addConnector: (name) => connectorView(name, "connectors.adding", "shell.noConnectorView", "shell.nowhereToAdd"),
    showConnector: (name) => connectorView(name, "connectors.showing", "shell.noConnectorViewToShow", "shell.nowhereToShowConnector"),
    showBuilder: (draft, toggle) => {
      dialogs.closeBundled();
      const block = builderBlockOf(layout, providerOf("builder"));
      if (!block) return say("shell.noBuilder");
      const problem = apply(toggle ? toggleBlock(world(), { id: block.id }) : showBlock(world(), { id: block.id }));
      if (problem) return problem;
      if (draft !== undefined) setShared("builder.draft", draft);
    },
    openSettings: (section, toggle) => {
      dialogs.closeBundled();
      const settings = providerOf("settings");
      if (!settings) return say("shell.noSettings");
      const problem = apply(toggle ? toggleLink(world(), settings) : openLink(world(), settings, undefined, false));
      if (problem) return problem;
      if (section !== undefined) setShared("settings.section", section);
    },
    stepTextSize: (size) => setShared("textSize", size === "usual" ? 1 : stepTextSize(sharedValues.get("textSize") ?? 1, size)),
    showBundled: dialogs.showBundled,
    connectAgent: () => dialogs.setConnecting(true),
    recover: () => {
      dialogs.closeBundled();
      dialogs.setConnecting(false);
      input.endThemePreview?.();
      update((old) => ({ ...old, layout: null, hiddenBlocks: {} }));
      return transport.call("app.recover", { layout: layoutName }).then(
        (answer) => {
          const setAside = isObject(answer) ? answer.setAside : undefined;
          toast({ title: say("shell.recovered"), description: Array.isArray(setAside) && setAside.length > 0 ? say("shell.recovered.kept") : undefined, tone: "success" });
        },
        (error) => {
          toast({ title: errorMessage(error), tone: "danger" });
          return errorMessage(error);
        },
      );
    },
    shared: (key) => sharedValues.get(key),
    setShared,
  };
  if (input.recoverRef) input.recoverRef.current = () => void commands.recover();

  const commandsRef = useRef(commands);
  commandsRef.current = commands;
  const runCommand = useCallback(
    (command: string, args?: unknown) => execute(command, args, commandsRef.current, registry, say),
    [registry, say],
  );
  if (input.executeRef) input.executeRef.current = runCommand;
  const showProblem = useCallback(
    (result: ReturnType<typeof runCommand>) => {
      if (typeof result === "string") toast({ title: result, tone: "danger" });
      else if (result instanceof Promise) result.then((text) => typeof text === "string" && toast({ title: text, tone: "danger" }));
    },
    [toast],
  );
  return { runCommand, showProblem };
}
