import { useCallback, useMemo, useRef, type ReactNode } from "react";
import { SlotContext, SlotFault, type ModuleState, type SlotValue, type ViewLoader } from "../host";
import { Welcome } from "../onboarding/welcome";
import { TargetLinkContext, type AppValue } from "../sdk/contexts";
import type { EngineTransport } from "../transport";
import type { useWords } from "../words";
import type { StartValues } from "./start-values";
import type { WindowStateHandle } from "./use-window-state";
import type { useBlockSizes } from "../layout/block-sizes";
import { FrameButtons } from "../layout/frame";
import { nodeById, isFrame, isLayoutLink, isTarget, isViewLink, linkKey, targetBlockOf, type BlockNode, type FloatingBlock, type Layout, type Link, type ViewLink } from "../layout-format/format";
import { checkLink, type ViewsOf } from "../layout/links";
import type { useModuleTitles } from "../layout/module-titles";
import { OwnDocument } from "./own-document";
import { NodeView, type RenderParts } from "../layout/renderer";
import { inRowBounds, inRowWidth, isFolded } from "../layout/sizes";
import type { builderBlockOf } from "../layout/providers";
import { BlockDialogScope } from "./window-dialogs";
import { hostedView, type HostedViews } from "./hosted-view";

type Say = ReturnType<typeof useWords>;

const KEPT_LINKS = 5;

// The welcome's reveal runs once per window.
let welcomeRevealed = false;
const revealWelcome = () => {
  welcomeRevealed = true;
};

export interface BlocksInput {
  transport: EngineTransport;
  values: StartValues;
  windowState: WindowStateHandle;
  say: Say;
  idle: ReactNode;
  covered: boolean;
  load: ViewLoader;
  app: AppValue;
  modules: ModuleState[];
  moduleById: Map<string, ModuleState>;
  enabled: (id: string) => boolean;
  viewsOf: ViewsOf;
  layoutName: string;
  layout: Layout;
  layouts: Record<string, Layout>;
  titles: ReturnType<typeof useModuleTitles>;
  providerOf: (service: string) => { module: string; view: string } | null;
  builderBlock: ReturnType<typeof builderBlockOf>;
  builderModule: string | null;
  sizes: ReturnType<typeof useBlockSizes>;
  /** Whether the welcome shows where a target block has nothing to show. */
  welcoming: boolean;
  startBuilder: () => void;
  /** Hands a broken module's fix request to the builder. */
  fix: (module: string, request: string) => void;
}

/** What each block of the layout draws: module views, nested layouts, problems, the welcome and the frame. */
export function useBlockDrawing(input: BlocksInput) {
  const { transport, values, say, idle, covered, load, app, modules, moduleById, enabled, viewsOf, layoutName, layout, layouts, providerOf, builderBlock, builderModule, sizes, welcoming, startBuilder, fix } = input;
  const { nameOf, views } = input.titles;
  const { update } = input.windowState;
  const state = input.windowState.state!;
  const language = values.language.language;
  const { local, usable, setWidth, keepWidth } = sizes;

  const hosting: HostedViews = { moduleById, language, nameOf, session: values.session, transport, load, jobs: values.activity.jobs };
  // The hosts' callbacks stay the same across drawings, so a view host whose own inputs did not
  // change is not drawn again, nor the view in it, when another view is opened.
  const latest = useRef({ run: app.run, fix });
  latest.current = { run: app.run, fix };
  const addConnector = useCallback((name: string) => latest.current.run("connector.add", { name }), []);
  const fixModule = useCallback((module: string, request: string) => latest.current.fix(module, request), []);
  const hostFor = (link: ViewLink, inSlot: boolean, _hidden: boolean): ReactNode =>
    hostedView(link, inSlot, hosting, {
      onAddConnector: addConnector,
      onFix: builderModule && builderModule !== link.module ? fixModule : undefined,
      underConstruction: app.underConstruction(link.module),
    });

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

  const titleOf = (node: BlockNode | FloatingBlock) =>
    isViewLink(node.content) ? (views.find((view) => view.module === (node.content as ViewLink).module && view.view === (node.content as ViewLink).view)?.title ?? node.id) : node.id;

  const openOutside = (url: string) => void transport.call("links.open", { url }).catch((error) => console.warn("failed to open a link outside the app", error));
  const blockContent = (block: BlockNode | FloatingBlock, hidden: boolean, chain: readonly string[]): ReactNode => {
    const drawn = blockDrawn(block, hidden, chain);
    const own = block === builderBlock ? <BlockDialogScope>{drawn}</BlockDialogScope> : drawn;
    if (!block.ownDocument) return own;
    return (
      <OwnDocument title={titleOf(block)} openOutside={openOutside}>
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
        return {
          width,
          folded: isFolded(node, entry?.folds[node.id]),
          ...bounds,
          label: say("shell.block.width", { name: titleOf(node) }),
          onChange: (next) => setWidth(name, node.id, next),
          onDone: (next) => keepWidth(name, node.id, next),
        };
      },
    };
  }

  // A tray item shows only a loaded, sound module's view whose link checks out.
  const trayShows = (link: ViewLink) => {
    const module = moduleById.get(link.module);
    return !!module && !module.off && !!module.build && (module.issues ?? []).length === 0 && !building(link) && !checkLink(link, say, viewsOf, layouts);
  };

  return { parts: partsFor([layoutName], false), slots, hostFor, trayShows };
}
