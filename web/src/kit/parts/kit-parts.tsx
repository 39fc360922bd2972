// Kit fences drawn in place, the larger view, and the conversation that tells parts which turn may answer.
import { Component, createContext, useContext, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useWords } from "../../words/use-words";
import { IconButton } from "../button";
import { cx } from "../classes";
import { Dialog } from "../overlays";
import { PartialJson } from "./fences";
import { KIT_PART_CATALOGUE, modulePartEntry } from "./catalogue";
import { CheckMemo, readKitFence, type KitCatalogue, type KitPartNode, type KitReach, type OfferedPart } from "./read";

interface ConversationValue {
  reach: KitReach;
  answering: string | undefined;
  inConversation: boolean;
  sentFrom: ReadonlyMap<string, string>;
}
const NO_CONVERSATION: ConversationValue = { reach: {}, answering: undefined, inConversation: false, sentFrom: new Map() };
const ConversationContext = createContext<ConversationValue>(NO_CONVERSATION);
const TurnContext = createContext<string | undefined>(undefined);
const LargerContext = createContext(false);

export interface KitTurnRecord {
  id: string;
  from: "agent" | "person";
  text: string;
}

export interface KitConversationProps {
  reach?: KitReach;
  send?: (text: string) => Promise<unknown>;
  working?: boolean;
  turns?: readonly KitTurnRecord[];
  children?: ReactNode;
}

/** Gives the parts drawn inside it the conversation's reach and tells which turn may still be answered. */
const NO_REACH: KitReach = {};
const NO_TURNS: readonly KitTurnRecord[] = [];

export function KitConversation({ reach = NO_REACH, send, working = false, turns = NO_TURNS, children }: KitConversationProps) {
  const value = useMemo<ConversationValue>(() => {
    const sentFrom = new Map<string, string>();
    for (let index = 0; index + 1 < turns.length; index += 1) {
      if (turns[index].from === "agent" && turns[index + 1].from === "person") sentFrom.set(turns[index].id, turns[index + 1].text);
    }
    return {
      reach: send ? { ...reach, reply: send } : reach,
      answering: working || turns.length === 0 ? undefined : turns[turns.length - 1].id,
      inConversation: true,
      sentFrom,
    };
  }, [reach, send, working, turns]);
  return <ConversationContext.Provider value={value}>{children}</ConversationContext.Provider>;
}

/** Marks the turn whose messages its children draw. */
export function KitTurn({ id, children }: { id: string; children?: ReactNode }) {
  return <TurnContext.Provider value={id}>{children}</TurnContext.Provider>;
}

/** True when an answer text is the reply text, or begins with it and a blank line. */
export function answers(sent: string | undefined, reply: string): boolean {
  return sent !== undefined && (sent === reply || sent.startsWith(`${reply}\n\n`));
}

/** The text the person sent right after the turn the caller is drawn in, if any. */
export function useSentAnswer(): string | undefined {
  const conversation = useContext(ConversationContext);
  const turn = useContext(TurnContext);
  return turn === undefined ? undefined : conversation.sentFrom.get(turn);
}

/** True inside the larger view of a part. */
export function useKitLarger(): boolean {
  return useContext(LargerContext);
}

function useTurnReach(): KitReach {
  const conversation = useContext(ConversationContext);
  const turn = useContext(TurnContext);
  return useMemo(() => {
    if (turn !== undefined && turn === conversation.answering) return conversation.reach;
    const { reply: _reply, ...rest } = conversation.reach;
    return rest;
  }, [conversation, turn]);
}

// Made on first use: the catalogue's drawings import this module.
let builtIn: KitCatalogue | null = null;
const builtInCatalogue = () => (builtIn ??= [{ name: "kit", elements: KIT_PART_CATALOGUE }]);

function useCatalogue(offered: readonly OfferedPart[] | undefined): KitCatalogue {
  // Rebuilt only when the offered list changes, not on each new reach object.
  const key = offered && offered.length > 0 ? offered : undefined;
  return useMemo(() => (key ? [...builtInCatalogue(), { name: "modules", elements: key.map(modulePartEntry) }] : builtInCatalogue()), [key]);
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
  const conversation = useContext(ConversationContext);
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
          conversation.inConversation && node.kind === "element" && node.element.opensLarger ? (
            <LargerNode key={index} node={node} reach={shownReach} arriving={arriving} />
          ) : (
            <PlainNode key={index} node={node} reach={shownReach} arriving={arriving} />
          ),
        )}
      </div>
    </>
  );
}
