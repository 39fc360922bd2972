import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { CommandContext, DialogLayer, DialogScope, Sheet, useDialogLayer, useToast } from "../kit";
import { APP_COMMANDS, ModuleCommands, checkCommand, execute, isAppCommand, openLink, showBlock, showWhereShown, toggleBlock, toggleLink, type LinkWorld, type Operation, type WindowCommands } from "../commands";
import { hostModules, loadModuleView, ModuleHintsContext, ModuleViewHost, setHostModules, SlotContext, SlotFault, type ModuleState, type SlotValue, type ViewLoader } from "../host";
import { bindingsOf, installKeyDispatch, IS_MAC, keySources, type KeyAction } from "../keys";
import { AppContext, TargetLinkContext, type AppValue } from "../sdk/contexts";
import { stepTextSize } from "../sdk/pure";
import { AnswerCache, errorMessage, runModuleAction, type EngineTransport } from "../transport";
import { localText, useWords, type LocalText } from "../words";
import { moduleWords } from "./module-words";
import type { StartValues } from "../window/start-values";
import type { WindowStateHandle } from "../window/use-window-state";
import { blocksOf, nodeById, isFrame, isObject, isLayoutLink, isTarget, isViewLink, linkKey, shownLayout, targetBlockOf, treeNodes, type BlockNode, type FloatingBlock, type Layout, type Link, type ViewLink } from "./format";
import { checkLink, type ViewsOf } from "./links";
import { OwnDocument } from "./own-document";
import { FOCUSABLE, focusBlock as focusBlockIn } from "./focus-block";
import { FrameButtons } from "./frame";
import { BuilderPointer } from "../recorder/builder-pointer";
import type { PointedDraft } from "../recorder/pointing";
import { ConnectDialog, Onboarding, Welcome } from "../onboarding";
import { appModules, commandReach, failingJobsOf, isTroubled, jobBusy, providerAmong, keyTables, offeredParts } from "./app-data";
import { FloatingView, NodeView, type RenderParts } from "./renderer";
import { foldTarget, inRowBounds, inRowWidth, isFolded, panelBounds, panelWidth, usableWidth } from "./sizes";

const KEPT_LINKS = 5;

let hostsSet = false;
function ensureHostModules() {
  if (hostsSet) return;
  hostsSet = true;
  setHostModules(hostModules());
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const resized = () => setWidth(window.innerWidth);
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, []);
  return width;
}

type Local = Record<string, { widths: Record<string, number>; folds: Record<string, boolean>; layout: Layout }>;

/** The shown layout with its module views, commands, keys and block sizes. */
/** The builder's block keeps its dialogs inside itself. */
function BlockDialogScope({ children }: { children: ReactNode }) {
  const layer = useDialogLayer();
  return (
    <>
      <DialogScope layer={layer}>{children}</DialogScope>
      <div className="shell-block-dialogs">
        <DialogLayer layer={layer} />
      </div>
    </>
  );
}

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

interface BundledShown {
  service: "builder" | "settings";
  state: ModuleState;
  view: string;
  props: Record<string, unknown> | undefined;
}

// The welcome's reveal runs once per window.
let welcomeRevealed = false;
const revealWelcome = () => {
  welcomeRevealed = true;
};

export function ModulesScreen({ transport, values, windowState, idle, theme = null, covered = false, load = loadModuleView, endThemePreview, recoverRef, onPreviewTheme, executeRef, onSwitch }: ScreenProps) {
  ensureHostModules();
  const say = useWords();
  const toast = useToast();
  const state = windowState.state!;
  const { update, sharedValues, setShared } = windowState;
  const layouts = values.layouts.layouts as Record<string, Layout>;
  const { name: layoutName, layout } = shownLayout(state.layout, layouts);
  const modules = values.modules as ModuleState[];
  const language = values.language.language;
  const registry = useMemo(() => new ModuleCommands(), []);
  const answers = useMemo(() => new AnswerCache(transport), [transport]);
  const back = useRef<Record<string, Link | null | undefined>>({});
  const running = useRef(new Set<string>());
  const windowWidth = useWindowWidth();
  const usable = usableWidth(windowWidth);
  const [local, setLocal] = useState<Local>({});
  // The dialog with the app's own copy of a view: only the latest request may open it.
  const [bundled, setBundled] = useState<BundledShown | null>(null);
  // The onboarding (from the welcome's start) and the agent connection (from `agent.connect`).
  const [onboarding, setOnboarding] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const bundledAsks = useRef(0);
  const closeBundled = () => {
    bundledAsks.current++;
    setBundled(null);
  };

  const moduleById = useMemo(() => new Map(modules.map((module) => [module.id, module])), [modules]);
  const enabled = useCallback((id: string) => {
    const module = moduleById.get(id);
    return !!module && !module.off;
  }, [moduleById]);
  const nameOf = useCallback((module: ModuleState) => localText((module.build?.name as LocalText) ?? module.id, language) || module.id, [language]);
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

  const focusBlock = useCallback((id: string | undefined) => {
    if (!id) return;
    requestAnimationFrame(() => focusBlockIn(document, id));
  }, []);

  const switchedRef = useRef(onSwitch);
  switchedRef.current = onSwitch;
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

  const providerOf = useCallback((service: string) => providerAmong(modules, service), [modules]);

  const fold = useCallback(
    (target: { id?: string; module?: string; view?: string }): string | void => {
      const found = foldTarget(layoutName, layouts, layout, target);
      if (!found) return target.id ? say("shell.notResizable", { block: target.id }) : say("shell.noBlockShowing", { view: target.view });
      const entry = local[found.layout];
      const folded = !isFolded(found.block, entry?.folds[found.block.id]);
      const own = layouts[found.layout] ?? layout;
      setLocal((old) => ({ ...old, [found.layout]: { layout: own, widths: old[found.layout]?.widths ?? {}, folds: { ...(old[found.layout]?.folds ?? {}), [found.block.id]: folded } } }));
      transport.call("layouts.fold", { layout: found.layout, block: found.block.id, folded }).catch((error) => {
        console.warn("the block's size could not be kept", error);
        setLocal((old) => {
          const kept = old[found.layout];
          if (!kept) return old;
          const folds = { ...kept.folds };
          const widths = { ...kept.widths };
          delete folds[found.block.id];
          delete widths[found.block.id];
          return { ...old, [found.layout]: { ...kept, folds, widths } };
        });
      });
    },
    [layoutName, layouts, layout, local, say, transport],
  );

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
    focusNextBlock: () => {
      // Floating blocks placed with `at` that hold no text and nothing focusable are left out.
      const blocks = [...document.querySelectorAll<HTMLElement>(".shell-block:not([hidden]), .shell-floating:not([hidden]), .shell-panel:not([hidden])")].filter(
        (block) => !block.classList.contains("shell-floating") || (block.textContent ?? "").trim() !== "" || block.querySelector(FOCUSABLE) !== null,
      );
      if (blocks.length === 0) return;
      const at = blocks.findIndex((block) => block.contains(document.activeElement));
      focusBlock(blocks[(at + 1) % blocks.length].dataset.block);
    },
    focusTarget: () => focusBlock(targetBlockOf(layout)?.id),
    switchLayout: (name) => {
      if (!layouts[name]) return say("shell.noLayout", { name });
      update((old) => ({ ...old, layout: name }));
    },
    switchTheme: (name) => (layout.theme ? say("shell.layoutNamesItsTheme", { name: layoutName }) : transport.call("themes.switch", { name }).then(() => undefined, (error) => errorMessage(error))),
    followSystemTheme: () => (layout.theme ? say("shell.layoutNamesItsTheme", { name: layoutName }) : transport.call("themes.followSystem", {}).then(() => undefined, (error) => errorMessage(error))),
    previewTheme: (name) => onPreviewTheme?.(name),
    addConnector: (name) => connectorView(name, "connectors.adding", "shell.noConnectorView", "shell.nowhereToAdd"),
    showConnector: (name) => connectorView(name, "connectors.showing", "shell.noConnectorViewToShow", "shell.nowhereToShowConnector"),
    showBuilder: (draft, toggle) => {
      closeBundled();
      const builder = providerOf("builder");
      const block = builder ? blocksOf(layout).find((candidate) => isViewLink(candidate.content) && candidate.content.module === builder.module && candidate.content.view === builder.view) : undefined;
      if (!block) return say("shell.noBuilder");
      const problem = apply(toggle ? toggleBlock(world(), { id: block.id }) : showBlock(world(), { id: block.id }));
      if (problem) return problem;
      if (draft !== undefined) setShared("builder.draft", draft);
    },
    openSettings: (section, toggle) => {
      closeBundled();
      const settings = providerOf("settings");
      if (!settings) return say("shell.noSettings");
      const problem = apply(toggle ? toggleLink(world(), settings) : openLink(world(), settings, undefined, false));
      if (problem) return problem;
      if (section !== undefined) setShared("settings.section", section);
    },
    stepTextSize: (size) => setShared("textSize", size === "usual" ? 1 : stepTextSize(sharedValues.get("textSize") ?? 1, size)),
    showBundled: (service, props) => {
      const asked = ++bundledAsks.current;
      return transport.call("modules.bundledView", { provides: service }).then(
        (answer) => {
          if (asked !== bundledAsks.current) return;
          const record = isObject(answer) ? answer : {};
          const module = record.state;
          if (!isObject(module) || typeof module.id !== "string" || typeof record.view !== "string") return say("shell.bundled.missing");
          setBundled({ service, state: module as ModuleState, view: record.view, props });
        },
        (error) => {
          toast({ title: errorMessage(error), tone: "danger" });
          return errorMessage(error);
        },
      );
    },
    connectAgent: () => setConnecting(true),
    recover: () => {
      closeBundled();
      setConnecting(false);
      endThemePreview?.();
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
  if (recoverRef) recoverRef.current = () => void commands.recover();
  function connectorView(name: string, key: string, noView: string, nowhere: string): string | void {
    const view = providerOf("connectors");
    if (!view) return say(noView, { name });
    const operation = showWhereShown(world(), view);
    if (!operation) return say(nowhere, { name });
    const problem = apply(operation);
    if (problem) return problem;
    setShared(key, name);
  }

  const commandsRef = useRef(commands);
  commandsRef.current = commands;
  const runCommand = useCallback(
    (command: string, args?: unknown) => execute(command, args, commandsRef.current, registry, say),
    [registry, say],
  );
  if (executeRef) executeRef.current = runCommand;
  const showProblem = useCallback(
    (result: ReturnType<typeof runCommand>) => {
      if (typeof result === "string") toast({ title: result, tone: "danger" });
      else if (result instanceof Promise) result.then((text) => typeof text === "string" && toast({ title: text, tone: "danger" }));
    },
    [toast],
  );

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
              troubled: isTroubled(module, values.activity.jobs),
              provides: build.provides ?? [],
            })),
      ),
    [modules, language, values.activity.jobs],
  );

  const registered = useSyncExternalStore(
    useCallback((listener: () => void) => registry.watch(listener), [registry]),
    () => registry.version(),
  );
  const builderBlock = useMemo(() => {
    const builder = providerOf("builder");
    return builder ? blocksOf(layout).find((candidate) => isViewLink(candidate.content) && candidate.content.module === builder.module && candidate.content.view === builder.view) : undefined;
  }, [providerOf, layout]);
  const available = useCallback(
    (action: KeyAction): boolean => {
      const args = (action.args ?? {}) as Record<string, unknown>;
      if (!isAppCommand(action.command)) return registry.has(action.command);
      if (action.command === "builder.show" && args.bundled !== true) return !!builderBlock;
      if (action.command === "settings.open" && args.bundled !== true) return !!providerOf("settings");
      if (action.command.startsWith("block.") && typeof args.view === "string") {
        const showing = blocksOf(layout).filter((block) => isViewLink(block.content) && block.content.module === args.module && block.content.view === args.view);
        return action.command === "block.fold" ? showing.some((block) => "resizable" in block && block.resizable === true) : showing.length > 0;
      }
      return true;
    },
    // Registrations change what is available.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [registry, registered, builderBlock, providerOf, layout],
  );
  // The engine's own words per module (titles prefer them over the build's), along the language chain.
  const engineWords = useMemo(
    () => new Map(Object.entries(values.language.copy.modules ?? {}).map(([id, copy]) => [id, moduleWords(language, undefined, copy)])),
    [values.language.copy.modules, language],
  );
  const payloadWord = useCallback(
    (module: string, key: string) => {
      const words = engineWords.get(module);
      const word = words && Object.prototype.hasOwnProperty.call(words, key) ? words[key] : undefined;
      return typeof word === "string" ? word : undefined;
    },
    [engineWords],
  );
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
        execute: (command, args) => runCommand(command, args),
        toast: (text) => toast({ title: text, tone: "danger" }),
      })),
    [registry, runCommand, say, toast],
  );

  // Local sizes last until the engine delivers a changed layout of that name.
  useEffect(() => {
    setLocal((old) => {
      let changed = false;
      const next: Local = {};
      for (const [name, entry] of Object.entries(old)) {
        if (layouts[name] === entry.layout) next[name] = entry;
        else changed = true;
      }
      return changed ? next : old;
    });
  }, [layouts]);

  const setWidth = (name: string, block: string, width: number) =>
    setLocal((old) => ({ ...old, [name]: { layout: layouts[name] ?? layout, folds: old[name]?.folds ?? {}, widths: { ...(old[name]?.widths ?? {}), [block]: width } } }));
  const keepWidth = (name: string, block: string, width: number) =>
    transport.call("layouts.width", { layout: name, block, width }).catch((error) => {
      console.warn("the block's size could not be kept", error);
      setLocal((old) => {
        const kept = old[name];
        if (!kept) return old;
        const widths = { ...kept.widths };
        delete widths[block];
        return { ...old, [name]: { ...kept, widths } };
      });
    });

  // The builder starts as the welcome starts it: the agent's settings when it has a problem, the
  // builder with an agent, else the way to connect one.
  const startBuilder = () => {
    if (values.agents.problem) app.run("settings.open", { section: "agent" });
    else if (values.agents.agent) app.run("builder.show", {});
    else setOnboarding(true);
  };
  const focusTarget = () => focusBlock(targetBlockOf(layout)?.id);
  const agent = values.agents.agent as { verification?: { state?: unknown; message?: unknown } } | null;
  const uncheckedMessage = agent?.verification?.state === "unchecked" && typeof agent.verification.message === "string" ? agent.verification.message : null;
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
  const viewTitle = (module: string, view: string) => localText(moduleById.get(module)?.build?.views?.[view]?.title as LocalText, language) || view;
  const builderModule = builderBlock && isViewLink(builderBlock.content) ? builderBlock.content.module : null;

  const hostFor = (link: ViewLink, inSlot: boolean, _hidden: boolean): ReactNode => {
    const module = moduleById.get(link.module);
    if (!module || module.off || (!module.build && (module.issues ?? []).length === 0)) return null;
    const build = module.build?.views?.[link.view];
    return (
      <ModuleViewHost
        state={module}
        view={link.view}
        language={language}
        name={nameOf(module)}
        title={localText(build?.title as LocalText, language) || link.view}
        session={values.session}
        transport={transport}
        load={load}
        props={link.props}
        failingJobs={failingJobsOf(link.module, values.activity.jobs)}
        onAddConnector={(name) => app.run("connector.add", { name })}
        onFix={builderModule && builderModule !== link.module ? fix : undefined}
        underConstruction={app.underConstruction(link.module)}
        inSlot={inSlot}
      />
    );
  };

  const building = (link: Link) => values.underConstruction.some((entry) => ("layout" in link ? entry.kind === "layout" && entry.name === link.layout : entry.kind === "module" && entry.name === link.module));
  const problemLine = (text: string) => (
    <p className="module-problem" role="alert">
      {text}
    </p>
  );

  const slots = useMemo<SlotValue>(
    () => ({
      render: (link, written, given) => {
        if (modules.length === 0) return null;
        // What the slot gives (functions included) counts as given; only the written link is checked.
        const problem = checkLink(written, say, viewsOf, layouts, given);
        if (problem) return building(link) ? null : <p className="slot-problem">{problem}</p>;
        return hostFor(link, true, false);
      },
      fault: (writer, place, message) => {
        const module = moduleById.get(writer);
        return <SlotFault writer={writer} name={module ? nameOf(module) : writer} place={place} message={message} transport={transport} onFix={builderModule && builderModule !== writer ? fix : undefined} />;
      },
      within: [],
    }),
    // The host drawing reads the latest modules through the closure.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [modules, say, viewsOf, layouts, values.session, language, builderModule],
  );

  const recent = useRef<Record<string, Link[]>>({});
  const currentOf = (block: BlockNode | FloatingBlock): Link | undefined => {
    const open = state.openLinks[block.id];
    if ((isViewLink(open) && enabled(open.module)) || (isLayoutLink(open) && layouts[open.layout])) return open;
    return isTarget(block.content) ? block.content.start : undefined;
  };

  const contentOf = (link: Link, hidden: boolean, chain: readonly string[]): ReactNode => {
    if ("layout" in link) {
      if (chain.includes(link.layout)) return problemLine(say("problem.layoutShowsItself", { name: link.layout }));
      const nested = layouts[link.layout];
      if (!nested) return problemLine(say("problem.noLayoutShown", { name: link.layout }));
      return <NodeView node={nested.root} parts={partsFor([...chain, link.layout], true)} hiddenAbove={hidden} />;
    }
    const problem = checkLink(link, say, viewsOf, layouts);
    if (problem) return building(link) ? null : problemLine(problem);
    return <SlotContext.Provider value={{ ...slots, within: [`${link.module}/${link.view}`] }}>{hostFor(link, false, hidden)}</SlotContext.Provider>;
  };

  const openOutside = (url: string) => void transport.call("links.open", { url }).catch((error) => console.warn("failed to open a link outside the app", error));
  const blockContent = (block: BlockNode | FloatingBlock, hidden: boolean, chain: readonly string[]): ReactNode => {
    const drawn = blockDrawn(block, hidden, chain);
    const own = block === builderBlock ? <BlockDialogScope>{drawn}</BlockDialogScope> : drawn;
    if (!block.ownDocument) return own;
    const title = isViewLink(block.content) ? (views.find((view) => view.module === (block.content as ViewLink).module && view.view === (block.content as ViewLink).view)?.title ?? block.id) : block.id;
    return (
      <OwnDocument title={title} openOutside={openOutside}>
        {own}
      </OwnDocument>
    );
  };

  const blockDrawn = (block: BlockNode | FloatingBlock, hidden: boolean, chain: readonly string[]): ReactNode => {
    const content = block.content;
    if (isTarget(content)) {
      const current = currentOf(block);
      const kept = (recent.current[block.id] ?? []).filter((link) => (isViewLink(link) ? enabled(link.module) : !!layouts[link.layout]) && (!current || linkKey(link) !== linkKey(current)));
      const list = current ? [...kept, current].slice(-KEPT_LINKS) : kept.slice(-KEPT_LINKS);
      recent.current[block.id] = list;
      return (
        <>
          {!values.connected && modules.length > 0 ? problemLine(say("shell.engine.unavailable")) : null}
          {list.map((link) => (
            <div key={linkKey(link)} className="shell-view" hidden={!current || linkKey(link) !== linkKey(current)}>
              <TargetLinkContext.Provider value={current ?? null}>{contentOf(link, hidden || !current || linkKey(link) !== linkKey(current), chain)}</TargetLinkContext.Provider>
            </div>
          ))}
          {current ? null : welcoming ? <Welcome revealed={welcomeRevealed} onRevealed={revealWelcome} onStart={builderBlock ? startBuilder : undefined} /> : idle}
        </>
      );
    }
    if (isFrame(content)) {
      const settings = providerOf("settings");
      const target = targetBlockOf(layout);
      const shown = target ? currentOf(target) : undefined;
      return (
        <FrameButtons
          transport={transport}
          builderShown={builderBlock ? !(state.hiddenBlocks[builderBlock.id] ?? builderBlock.hidden === true) : null}
          settingsShown={settings ? !!shown && isViewLink(shown) && shown.module === settings.module && shown.view === settings.view && shown.props === undefined : null}
          troubled={app.modules.some((module) => module.troubled)}
          run={app.run}
        />
      );
    }
    if (isViewLink(content) || isLayoutLink(content)) return contentOf(content, hidden, chain);
    return null;
  };

  function partsFor(chain: readonly string[], nested: boolean): RenderParts {
    return {
      hidden: (id, declared) => {
        // Frame blocks have nothing to show without a builder or a settings view.
        const node = nodeById(layout, id);
        if (node && "content" in node && isFrame(node.content) && !builderBlock && !providerOf("settings")) return true;
        return nested ? declared === true : (state.hiddenBlocks[id] ?? declared === true);
      },
      block: (block, hidden) => blockContent(block, hidden, chain),
      hide: (id) => update((old) => ({ ...old, hiddenBlocks: { ...old.hiddenBlocks, [id]: true } })),
      background: (link, hidden) => hostFor(link, false, hidden),
      cover: (node) => (!covered || nested ? null : node === builderBlock || isFrame(node.content) ? "above" : "inert"),
      inRow: (node) => {
        const name = chain[chain.length - 1];
        const entry = local[name];
        const width = inRowWidth(node, entry?.widths[node.id], usable);
        const bounds = inRowBounds(node, usable);
        const title = isViewLink(node.content) ? (views.find((view) => view.module === (node.content as ViewLink).module && view.view === (node.content as ViewLink).view)?.title ?? node.id) : node.id;
        return {
          width,
          folded: isFolded(node, entry?.folds[node.id]),
          ...bounds,
          label: say("shell.block.width", { name: title }),
          onChange: (next) => setWidth(name, node.id, next),
          onDone: (next) => keepWidth(name, node.id, next),
        };
      },
    };
  }

  const shownHints = sharedValues.get("keyHints") === true;
  const windowReach = useMemo(() => commandReach(tables.window, shownHints, (command, args) => app.runEntry({ command, args })), [tables, shownHints, app]);
  const moduleReach = useCallback(
    (module: string) => {
      const table = tables.modules.get(module);
      return table ? commandReach(table, shownHints, (command, args) => app.runEntry({ command, args })) : null;
    },
    [tables, shownHints, app],
  );

  // Inside the app's own copy, the builder and settings commands stay with the own copies, and
  // the module's words are its build's alone.
  const bundledApp = (shown: BundledShown): AppValue => {
    const run = (command: string, args?: unknown) =>
      app.run(command, command === "builder.show" || command === "settings.open" ? { ...(isObject(args) ? args : {}), bundled: true } : args);
    return {
      ...app,
      run,
      runEntry: (entry) => (entry.command === "builder.show" || entry.command === "settings.open" ? run(entry.command, entry.args) : app.runEntry(entry)),
      copyOf: (id) => (id === shown.state.id ? moduleWords(language, shown.state.build?.copy, undefined) : app.copyOf(id)),
    };
  };
  // A tray item shows only a loaded, sound module's view whose link checks out.
  const trayShows = (link: ViewLink) => {
    const module = moduleById.get(link.module);
    return !!module && !module.off && !!module.build && (module.issues ?? []).length === 0 && !building(link) && !checkLink(link, say, viewsOf, layouts);
  };
  const parts = partsFor([layoutName], false);
  const floating = layout.floating ?? [];
  return (
    <AppContext.Provider value={app}>
      <CommandContext.Provider value={windowReach}>
      <ModuleHintsContext.Provider value={moduleReach}>
      <SlotContext.Provider value={slots}>
        <div className="shell-layout-root" data-layout={layoutName} style={{ position: "relative", height: "100%" }}>
          <NodeView node={layout.root} parts={parts} />
          {floating.map((block) => {
            const entry = local[layoutName];
            const panel = block.panel
              ? {
                  width: panelWidth(block, entry?.widths[block.id], usable),
                  ...panelBounds(block, usable),
                  label: say("shell.panel.width"),
                  onChange: (next: number) => setWidth(layoutName, block.id, next),
                  onDone: (next: number) => keepWidth(layoutName, block.id, next),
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
          {onboarding ? (
            <Onboarding
              transport={transport}
              experience={values.agents.experience}
              language={values.language}
              uncheckedMessage={uncheckedMessage}
              onDone={({ connected }) => {
                setOnboarding(false);
                if (connected) app.run("builder.show", {});
                else focusTarget();
              }}
            />
          ) : null}
          {connecting ? (
            <ConnectDialog
              transport={transport}
              onClose={() => setConnecting(false)}
              onConnected={() => {
                setConnecting(false);
                focusTarget();
              }}
            />
          ) : null}
          {builderBlock ? <BuilderPointer transport={transport} builderModule={builderModule} window={{ layout: layoutName, viewTitle }} onPointed={pointed} /> : null}
          {bundled ? (
            <Sheet
              open
              onClose={closeBundled}
              className="shell-bundled"
              title={say(bundled.service === "builder" ? "shell.bundled.builder" : "shell.bundled.settings")}
              style={bundled.service === "settings" ? { width: "min(1080px, 100% - 2 * var(--space-2))" } : undefined}
            >
              <AppContext.Provider value={bundledApp(bundled)}>
                <ModuleViewHost
                  state={bundled.state}
                  view={bundled.view}
                  language={language}
                  name={nameOf(bundled.state)}
                  title={localText(bundled.state.build?.views?.[bundled.view]?.title as LocalText, language) || bundled.view}
                  session={values.session}
                  transport={transport}
                  load={load}
                  props={bundled.props}
                  bundled
                />
              </AppContext.Provider>
            </Sheet>
          ) : null}
        </div>
      </SlotContext.Provider>
      </ModuleHintsContext.Provider>
      </CommandContext.Provider>
    </AppContext.Provider>
  );
}
