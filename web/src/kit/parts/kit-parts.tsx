// Kit fences drawn in place, and the larger view of a part.
import { Component, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useWords } from "../../words/use-words";
import { IconButton } from "../button";
import { cx } from "../classes";
import { Dialog } from "../overlays";
import { PartialJson } from "./fences";
import { KIT_PART_CATALOGUE, modulePartEntry } from "./catalogue";
import { LargerContext, useInConversation, useTurnReach } from "./conversation";
import { CheckMemo, readKitFence, type KitCatalogue, type KitPartNode, type KitReach, type OfferedPart } from "./read";

const BUILT_IN: KitCatalogue = [{ name: "kit", elements: KIT_PART_CATALOGUE }];

function useCatalogue(offered: readonly OfferedPart[] | undefined): KitCatalogue {
  // Rebuilt only when the offered list changes, not on each new reach object.
  const key = offered && offered.length > 0 ? offered : undefined;
  return useMemo(() => (key ? [...BUILT_IN, { name: "modules", elements: key.map(modulePartEntry) }] : BUILT_IN), [key]);
}

class DrawGuard extends Component<{ node: Extract<KitPartNode, { kind: "element" }>; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  render() {
    if (!this.state.failed) return this.props.children;
    // The words are read only here: working them out walks all of the part's props.
    const words = this.props.node.words;
    return words.trim() === "" ? null : <p className="ui-kit-words">{words}</p>;
  }
}

function Drawn({ node, reach, arriving, height }: { node: Extract<KitPartNode, { kind: "element" }>; reach: KitReach; arriving: boolean; height?: number }) {
  const props = height === undefined ? node.props : { ...node.props, height };
  const children = node.children.map((child, index) => <PlainNode key={index} node={child} reach={reach} arriving={arriving} />);
  return <>{node.element.draw?.(props, { children, reach, arriving }) ?? null}</>;
}

function PlainNode({ node, reach, arriving, height }: { node: KitPartNode; reach: KitReach; arriving: boolean; height?: number }) {
  if (node.kind === "words") return <p className="ui-kit-words">{node.text}</p>;
  return (
    <DrawGuard node={node}>
      <Drawn node={node} reach={reach} arriving={arriving} height={height} />
    </DrawGuard>
  );
}

function LargerNode({ node, reach, arriving }: { node: Extract<KitPartNode, { kind: "element" }>; reach: KitReach; arriving: boolean }) {
  const word = useWords();
  const [open, setOpen] = useState(false);
  const named = "label" in node.props ? node.props.label : node.props.title;
  const title = typeof named === "string" && named.trim() !== "" ? named : word("kit.parts.fromConversation");
  return (
    <div className="ui-kit-larger">
      <PlainNode node={node} reach={reach} arriving={arriving} />
      <IconButton className="ui-kit-larger-open" icon="maximize" size="sm" label={word("kit.parts.openLarger")} onClick={() => setOpen(true)} />
      <Dialog open={open} onClose={() => setOpen(false)} title={title} full>
        {open && (
          <LargerContext.Provider value={true}>
            <div className="ui-kit-larger-body ui-kit-parts">
              <PlainNode node={node} reach={reach} arriving={arriving} height={node.element.opensLarger?.height} />
            </div>
          </LargerContext.Provider>
        )}
      </Dialog>
    </div>
  );
}

export interface KitPartsProps {
  fence: string;
  reach?: KitReach;
  arriving?: boolean;
  replying?: boolean;
  className?: string;
  style?: CSSProperties;
}

/** The kit parts of one fence, drawn in place; reading never throws and shows no error text. */
export function KitParts({ fence, reach, arriving = false, replying = true, className, style }: KitPartsProps) {
  const inConversation = useInConversation();
  const turnReach = useTurnReach();
  const shownReach = reach ?? turnReach;
  const catalogue = useCatalogue(shownReach.parts?.offered);
  const reader = useRef<{ json: PartialJson; memo: CheckMemo } | null>(null);
  const nodes = useMemo(() => {
    reader.current ??= { json: new PartialJson(), memo: new CheckMemo() };
    return arriving ? readKitFence(fence, catalogue, true, replying, reader.current.json, reader.current.memo) : readKitFence(fence, catalogue, false, replying);
  }, [fence, catalogue, arriving, replying]);
  return (
    <>
      <div className={cx("ui-kit-parts", className)} style={style}>
        {nodes.map((node, index) =>
          inConversation && node.kind === "element" && node.element.opensLarger ? (
            <LargerNode key={index} node={node} reach={shownReach} arriving={arriving} />
          ) : (
            <PlainNode key={index} node={node} reach={shownReach} arriving={arriving} />
          ),
        )}
      </div>
    </>
  );
}
