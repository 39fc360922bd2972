// The conversation around kit parts: which turn may answer, what the person sent after a turn, and
// whether a part is drawn in its larger view.
import { createContext, useContext, useLayoutEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import type { KitReach } from "./read";

export interface KitTurnRecord {
  id: string;
  from: "agent" | "person";
  text: string;
}

interface Told {
  reach: KitReach;
  send: ((text: string) => Promise<unknown>) | undefined;
  working: boolean;
  turns: readonly KitTurnRecord[];
}

/**
 * What a conversation tells its turns, read turn by turn: a message that arrives changes the
 * answering turn and what was sent after one turn, so only the parts of those turns draw again.
 */
class Conversation {
  private told: Told;
  private listeners = new Set<() => void>();
  private answering: string | undefined;
  private sentFrom: Map<string, string> | null = null;
  private replying: KitReach = {};
  private quiet: KitReach = {};

  constructor(
    told: Told,
    readonly inConversation: boolean,
  ) {
    this.told = told;
    this.take(told, null);
  }

  private take(told: Told, before: Told | null) {
    const { turns, working } = told;
    this.answering = working || turns.length === 0 ? undefined : turns[turns.length - 1].id;
    if (before === null || before.turns !== turns) this.sentFrom = null;
    if (before === null || before.reach !== told.reach || before.send !== told.send) {
      this.replying = told.send ? { ...told.reach, reply: told.send } : told.reach;
      const { reply: _reply, ...quiet } = this.replying;
      this.quiet = quiet;
    }
  }

  tell(told: Told) {
    const before = this.told;
    if (before.reach === told.reach && before.send === told.send && before.working === told.working && before.turns === told.turns) return;
    this.told = told;
    this.take(told, before);
    for (const listener of [...this.listeners]) listener();
  }

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  /** The reach of a turn's parts: only the turn being answered may reply. */
  reachOf(turn: string | undefined): KitReach {
    return turn !== undefined && turn === this.answering ? this.replying : this.quiet;
  }

  /** The text the person sent right after an agent's turn, if any. */
  sentAfter(turn: string | undefined): string | undefined {
    if (turn === undefined) return undefined;
    if (this.sentFrom === null) {
      const { turns } = this.told;
      this.sentFrom = new Map();
      for (let index = 0; index + 1 < turns.length; index += 1) {
        if (turns[index].from === "agent" && turns[index + 1].from === "person") this.sentFrom.set(turns[index].id, turns[index + 1].text);
      }
    }
    return this.sentFrom.get(turn);
  }
}

const NO_CONVERSATION = new Conversation({ reach: {}, send: undefined, working: false, turns: [] }, false);
const ConversationContext = createContext<Conversation>(NO_CONVERSATION);
const TurnContext = createContext<string | undefined>(undefined);
export const LargerContext = createContext(false);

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
  const [conversation] = useState(() => new Conversation({ reach, send, working, turns }, true));
  // Told once the drawing is committed; the parts whose turn's answer changed draw again before the
  // frame is painted.
  useLayoutEffect(() => conversation.tell({ reach, send, working, turns }), [conversation, reach, send, working, turns]);
  return <ConversationContext.Provider value={conversation}>{children}</ConversationContext.Provider>;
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
  return useSyncExternalStore(conversation.subscribe, () => conversation.sentAfter(turn));
}

/** True inside the larger view of a part. */
export function useKitLarger(): boolean {
  return useContext(LargerContext);
}

/** True inside a conversation (parts there may open larger). */
export function useInConversation(): boolean {
  return useContext(ConversationContext).inConversation;
}

/** The reach of the turn the caller is drawn in: only the turn being answered may reply. */
export function useTurnReach(): KitReach {
  const conversation = useContext(ConversationContext);
  const turn = useContext(TurnContext);
  return useSyncExternalStore(conversation.subscribe, () => conversation.reachOf(turn));
}
