import { createContext, memo, useContext, type CSSProperties, type ReactNode } from "react";
import { useWords } from "../../words/use-words";
import { Button, IconButton } from "../button";
import { AgentSteps, closeOpenMarkdown, labelsOf, stepsOf, type AgentStep, type ConversationLabels } from "../chat";
import { cx } from "../classes";
import { Icon } from "../icon";
import { KitTurn, Markdown } from "../parts";
import { ImagePreview } from "../pictures";
import { Tooltip } from "../tooltip";

export interface TurnAttachment {
  name: string;
  picture?: boolean;
}

export interface Turn {
  id: number | string;
  from: "agent" | "person";
  text?: string;
  activity?: readonly AgentStep[];
  thinking?: readonly string[];
  draft?: string;
  arriving?: boolean;
  attached?: readonly TurnAttachment[];
}

const textOf = (value: unknown) => (typeof value === "string" ? value : "");

// A turn names who spoke once, as its own name; its messages then leave it out.
const SpokenByTurn = createContext(false);

/** Where a turn stands in its conversation, for turns drawn only near the view. */
export interface TurnPlace {
  at: number;
  of: number;
}

/** One message as markdown; the agent's with live kit parts, half-written markdown closed while it arrives. */
export function ChatMessage({
  from,
  children,
  arriving = false,
  actions,
  onOpenLink,
  who,
  className,
  style,
}: {
  from: "agent" | "person";
  children?: string;
  arriving?: boolean;
  actions?: ReactNode;
  onOpenLink?: (href: string) => void;
  who?: string;
  className?: string;
  style?: CSSProperties;
}) {
  const say = useWords();
  const inTurn = useContext(SpokenByTurn);
  const person = from === "person";
  const text = textOf(children);
  const shown = arriving ? closeOpenMarkdown(text) : text;
  const speaker = typeof who === "string" ? who : person ? say("kit.you") : say("kit.chat.agent");
  // The hidden name does not reach every engine's accessible tree, so it names the article
  // instead; inside a turn, which says who spoke, a finished message is only its words.
  return (
    <article
      className={cx("ui-chat-message", person && "ui-chat-message-person", className)}
      role={inTurn && !arriving ? "none" : undefined}
      aria-label={inTurn || speaker === "" ? undefined : speaker}
      aria-busy={arriving || undefined}
      style={style}
    >
      {inTurn ? null : (
        <span className="ui-visually-hidden" aria-hidden="true">
          {speaker}
        </span>
      )}
      <Markdown onOpenLink={onOpenLink} parts={person ? undefined : { arriving }}>
        {shown}
      </Markdown>
      {actions !== undefined && actions !== null ? <div className="ui-chat-message-actions">{actions}</div> : null}
    </article>
  );
}

// The small cross that takes an attachment off a message being written.
function RemoveButton({ label, onRemove }: { label: string; onRemove: () => void }) {
  return <IconButton className="ui-attached-file-remove" variant="secondary" size="sm" icon="x" label={label} onClick={() => onRemove()} />;
}

/** A file attached to a message: its name, or its picture once there is one. */
export function AttachedFile({
  name,
  src,
  onRemove,
  removeLabel,
  className,
  style,
}: {
  name: string;
  src?: string | null;
  onRemove?: () => void;
  removeLabel?: string;
  className?: string;
  style?: CSSProperties;
}) {
  const say = useWords();
  const shownName = textOf(name);
  return (
    <div className={cx("ui-attached-file", className)} style={style}>
      {typeof src === "string" && src !== "" ? (
        <ImagePreview className="ui-attached-file-picture" src={src} alt={shownName} title={shownName} />
      ) : (
        <Tooltip label={shownName}>
          <span className="ui-attached-file-name">
            <Icon name="file-text" />
            <span>{shownName}</span>
          </span>
        </Tooltip>
      )}
      {onRemove ? (
        <RemoveButton label={`${typeof removeLabel === "string" ? removeLabel : say("kit.remove")} ${shownName}`} onRemove={onRemove} />
      ) : null}
    </div>
  );
}

/** Something the person pointed at in the window, attached to a message. */
export function PointedThing({
  label,
  where,
  src,
  onRemove,
  className,
  style,
}: {
  label: string;
  where: string;
  src?: string | null;
  onRemove?: () => void;
  className?: string;
  style?: CSSProperties;
}) {
  const say = useWords();
  const name = textOf(label);
  const place = textOf(where);
  return (
    <div className={cx("ui-attached-file ui-pointed-thing", className)} style={style}>
      <Tooltip label={say("kit.chat.pointedAt", { label: name, where: place })}>
        <span className="ui-pointed-thing-body">
          {typeof src === "string" && src !== "" ? (
            <ImagePreview className="ui-pointed-thing-picture" src={src} alt={name} title={name} />
          ) : (
            <span className="ui-pointed-thing-mark">
              <Icon name="mouse-pointer-click" />
            </span>
          )}
          <span className="ui-pointed-thing-words">
            <span className="ui-pointed-thing-label">{name}</span>
            <span className="ui-pointed-thing-where">{place}</span>
          </span>
        </span>
      </Tooltip>
      {onRemove ? (
        <RemoveButton label={say("kit.removeThing", { name })} onRemove={onRemove} />
      ) : null}
    </div>
  );
}

/** A turn's messages: the costly part of a turn, drawn again only when its words change. */
const TurnMessages = memo(function TurnMessages({
  id,
  from,
  name,
  draft,
  text,
  onOpenLink,
}: {
  id: string;
  from: "agent" | "person";
  name: string;
  draft: string;
  text: string;
  onOpenLink?: (href: string) => void;
}) {
  return (
    <SpokenByTurn.Provider value>
      <KitTurn id={id}>
        {draft !== "" ? (
          <ChatMessage from={from} arriving className="ui-chat-draft" onOpenLink={onOpenLink} who={name}>
            {draft}
          </ChatMessage>
        ) : null}
        {text.trim() !== "" ? (
          <ChatMessage from={from} onOpenLink={onOpenLink} who={name}>
            {text}
          </ChatMessage>
        ) : null}
      </KitTurn>
    </SpokenByTurn.Provider>
  );
});

interface TurnBodyProps {
  turn: Turn;
  from: "agent" | "person";
  name: string;
  state: string | null;
  arriving: boolean;
  onRemove?: () => void;
  onSendNow?: () => void;
  attached?: ReactNode;
  footer?: ReactNode;
  onOpenLink?: (href: string) => void;
  labels: ConversationLabels;
}

/**
 * What a turn shows, apart from its place in the conversation: a message that arrives moves every
 * drawn turn's place, and only that, so the turns are not drawn again for it.
 */
const TurnBody = memo(function TurnBody({ turn, from, name, state, arriving, onRemove, onSendNow, attached, footer, onOpenLink, labels }: TurnBodyProps) {
  const person = from === "person";
  const draft = textOf(turn.draft);
  const text = textOf(turn.text);
  const streaming = draft.trim() !== "";
  const activity = stepsOf(turn.activity);
  const hasAttached = attached !== undefined && attached !== null && attached !== false && !(Array.isArray(attached) && attached.length === 0);
  return (
    <>
      <div className="ui-chat-turn-top">
        <div className="ui-turn-header" data-from={from} aria-hidden="true">
          <span className="ui-turn-mark" data-working={arriving ? "" : undefined}>
            <Icon name={person ? "user" : "sparkles"} />
          </span>
          <span className="ui-turn-name">{name}</span>
          {state !== null ? <span className="ui-turn-state">{state}</span> : null}
        </div>
        {onSendNow || onRemove ? (
          <div className="ui-chat-turn-actions">
            {onSendNow ? (
              <Button variant="ghost" size="sm" icon="arrow-up" onClick={() => onSendNow()}>
                {labels.sendNow}
              </Button>
            ) : null}
            {onRemove ? <IconButton size="sm" icon="x" label={labels.removeMessage} onClick={() => onRemove()} /> : null}
          </div>
        ) : null}
      </div>
      {hasAttached ? <div className={cx("ui-chat-attached", person && "ui-chat-attached-person")}>{attached}</div> : null}
      {!person && !(streaming && activity.length === 0) ? (
        <AgentSteps steps={activity} thinking={streaming ? [] : Array.isArray(turn.thinking) ? turn.thinking : []} working={arriving} labels={labels} />
      ) : null}
      <TurnMessages id={String(turn.id)} from={from} name={name} draft={streaming ? draft : ""} text={text} onOpenLink={onOpenLink} />
      {footer}
    </>
  );
});

/** One turn of a conversation: who, its state, the agent's steps, attachments and messages. */
export const ChatTurnItem = memo(function ChatTurnItem({
  turn,
  waiting,
  onRemove,
  onSendNow,
  agentName,
  attached,
  footer,
  onOpenLink,
  labels: given,
  place,
  className,
  style,
}: {
  turn: Turn;
  waiting?: "waiting" | "sending";
  onRemove?: () => void;
  onSendNow?: () => void;
  agentName?: string;
  attached?: ReactNode;
  footer?: ReactNode;
  onOpenLink?: (href: string) => void;
  labels?: Partial<ConversationLabels>;
  place?: TurnPlace;
  className?: string;
  style?: CSSProperties;
}) {
  useWords();
  const labels = labelsOf(given);
  if (turn === null || typeof turn !== "object") return null;
  const person = turn.from === "person";
  const from = person ? "person" : "agent";
  const arriving = turn.arriving === true;
  const name = person ? labels.you : typeof agentName === "string" && agentName !== "" ? agentName : labels.agent;
  const state = arriving ? labels.working : waiting === "waiting" ? labels.waiting : waiting === "sending" ? labels.sendingNow : null;
  return (
    <div
      className={cx("ui-chat-turn", className)}
      role="article"
      aria-label={state !== null ? `${name}, ${state}` : name}
      aria-posinset={place?.at}
      aria-setsize={place?.of}
      data-from={from}
      data-waiting={waiting}
      aria-busy={arriving || undefined}
      style={style}
    >
      <TurnBody
        turn={turn}
        from={from}
        name={name}
        state={state}
        arriving={arriving}
        onRemove={onRemove}
        onSendNow={onSendNow}
        attached={attached}
        footer={footer}
        onOpenLink={onOpenLink}
        labels={labels}
      />
    </div>
  );
});
