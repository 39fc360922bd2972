// The conversation around kit parts: which turn may answer, what the person sent after a turn, and
// whether a part is drawn in its larger view.
import { createContext, useContext, useMemo, type ReactNode } from "react";
import type { KitReach } from "./read";

interface ConversationValue {
  reach: KitReach;
  answering: string | undefined;
  inConversation: boolean;
  sentFrom: ReadonlyMap<string, string>;
}
const NO_CONVERSATION: ConversationValue = { reach: {}, answering: undefined, inConversation: false, sentFrom: new Map() };
export const ConversationContext = createContext<ConversationValue>(NO_CONVERSATION);
const TurnContext = createContext<string | undefined>(undefined);
export const LargerContext = createContext(false);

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

/** The reach of the turn the caller is drawn in: only the turn being answered may reply. */
export function useTurnReach(): KitReach {
  const conversation = useContext(ConversationContext);
  const turn = useContext(TurnContext);
  return useMemo(() => {
    if (turn !== undefined && turn === conversation.answering) return conversation.reach;
    const { reply: _reply, ...rest } = conversation.reach;
    return rest;
  }, [conversation, turn]);
}
