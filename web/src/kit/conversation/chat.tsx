import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useWords } from "../../words/use-words";
import { IconButton } from "../button";
import {
  AgentComposer,
  BackToConversation,
  ChatProblem,
  ChatScroll,
  ChatStart,
  labelsOf,
  useDraftFiles,
  useFileDrop,
  type ConversationLabels,
  type DraftFile,
} from "../chat";
import { cx } from "../classes";
import { Icon, type IconName } from "../icon";
import { EarlierConversations } from "../lists";
import { Dialog } from "../overlays";
import { KitConversation, type KitReach } from "../parts";
import { useAskedPicture, type Picture } from "../pictures";
import { Text } from "../text";
import { ModelMenu, type ModelEntry } from "./model-menu";
import { AttachedFile, ChatTurnItem, type Turn, type TurnAttachment } from "./turn";

export interface WaitingMessage {
  id: string | number;
  text?: string;
  attached?: readonly TurnAttachment[];
  sendingNow?: boolean;
}

export interface EarlierEntry {
  id: number;
  at?: string;
  title?: string;
}

export interface ChatProps {
  label?: string;
  turns?: readonly Turn[];
  waiting?: readonly WaitingMessage[];
  removeWaiting?: (id: string | number) => Promise<unknown>;
  sendNow?: (id: string | number) => Promise<unknown>;
  working?: boolean;
  problem?: string;
  agentConnected?: boolean;
  send?: (text: string, options: { files: File[] }) => Promise<unknown>;
  stop?: () => Promise<unknown>;
  startOver?: () => Promise<unknown>;
  earlier?: readonly EarlierEntry[];
  openEarlier?: (id: number) => Promise<unknown>;
  attachedPicture?: (turn: number, name: string) => Promise<Picture | null>;
  placeholder?: string;
  icon?: IconName;
  examples?: ReadonlyArray<{ text: string; icon?: IconName }>;
  actions?: ReactNode;
  suggestions?: ReactNode;
  onOpenLink?: (href: string) => void;
  kitReach?: KitReach;
  modelPicker?: { models?: readonly ModelEntry[]; model?: string | null; choose?: (id: string) => Promise<unknown> };
  labels?: Partial<ConversationLabels>;
  title?: string;
  about?: string;
  start?: ReactNode;
  className?: string;
  style?: CSSProperties;
}

const listOf = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

export function messageOf(error: unknown): string {
  if (typeof error === "string" && error !== "") return error;
  if (error !== null && typeof error === "object" && typeof (error as { message?: unknown }).message === "string" && (error as { message: string }).message !== "") {
    return (error as { message: string }).message;
  }
  return String(error);
}

/** Runs an operation that may throw, return nothing or return a promise, as a promise. */
function attempt(run: (() => unknown) | undefined): Promise<unknown> {
  try {
    return Promise.resolve(run?.());
  } catch (error) {
    return Promise.reject(error);
  }
}

/** The draft of a conversation: its text and files, kept by whoever owns it. */
export function useChatDraft() {
  const [text, setText] = useState("");
  const files = useDraftFiles();
  return { text, setText, files };
}
type ChatDraft = ReturnType<typeof useChatDraft>;

/** The most recent of the earlier conversations (by time when they carry one, else the first). */
function mostRecent(earlier: readonly EarlierEntry[]): EarlierEntry | undefined {
  let best: EarlierEntry | undefined;
  let bestAt = -Infinity;
  for (const entry of earlier) {
    const at = typeof entry.at === "string" ? new Date(entry.at).getTime() : NaN;
    if (best === undefined || (Number.isFinite(at) && at > bestAt)) {
      best = entry;
      if (Number.isFinite(at)) bestAt = at;
    }
  }
  return best;
}

function TurnPictures({ turn, loader, labels }: { turn: Turn; loader?: ChatProps["attachedPicture"]; labels: ConversationLabels }) {
  const files = listOf<TurnAttachment>(turn.attached).filter((file) => file !== null && typeof file === "object" && typeof file.name === "string");
  if (files.length === 0) return null;
  return (
    <>
      {files.map((file, index) =>
        file.picture === true && loader && typeof turn.id === "number" ? (
          <SentPicture key={`${index}-${file.name}`} turn={turn.id} name={file.name} loader={loader} />
        ) : (
          <AttachedFile key={`${index}-${file.name}`} name={file.name} removeLabel={labels.remove} />
        ),
      )}
    </>
  );
}

function SentPicture({ turn, name, loader }: { turn: number; name: string; loader: NonNullable<ChatProps["attachedPicture"]> }) {
  const picture = useAskedPicture([turn, name, loader], () => loader(turn, name), "a sent picture");
  return <AttachedFile name={name} src={picture.failed ? null : picture.src} />;
}

interface BodyProps extends ChatProps {
  draft: ChatDraft;
  floating: boolean;
}

function ConversationBody({ draft, floating, ...props }: BodyProps) {
  useWords();
  const labels = labelsOf(props.labels);
  const turns = listOf<Turn>(props.turns).filter((turn) => turn !== null && typeof turn === "object");
  const waiting = listOf<WaitingMessage>(props.waiting ?? []).filter((message) => message !== null && typeof message === "object");
  const earlier = listOf<EarlierEntry>(props.earlier ?? []).filter((entry) => entry !== null && typeof entry === "object");
  const examples = listOf<{ text: string; icon?: IconName }>(props.examples ?? []);
  const working = props.working === true;
  const connected = props.agentConnected !== false;
  const [failure, setFailure] = useState<string | null>(null);
  const [showEarlier, setShowEarlier] = useState(false);
  const input = useRef<HTMLTextAreaElement | null>(null);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    if (working) setShowEarlier(false);
  }, [working]);

  const fail = useCallback((error: unknown) => setFailure(messageOf(error)), []);
  const canAttach = typeof props.attachedPicture === "function" && connected;
  const attach = useCallback(
    (files: File[]) => {
      setFailure(null);
      draft.files.add(files);
      input.current?.focus();
    },
    [draft.files],
  );
  const drop = useFileDrop(canAttach ? attach : undefined, labels.dropToAttach);

  const send = (text: string) => {
    const trimmed = typeof text === "string" ? text.trim() : "";
    const send = latest.current.send;
    if (typeof send !== "function") return;
    if (trimmed === "" && draft.files.files.length === 0) return;
    setFailure(null);
    draft.setText("");
    const taken: DraftFile[] = draft.files.take();
    attempt(() => send(trimmed, { files: taken.map((each) => each.file) })).then(
      () => draft.files.sent(taken),
      (error: unknown) => {
        // Nothing the person wrote is lost: the failed text goes back before anything typed since.
        draft.setText((typed) => (typed.trim() === "" ? trimmed : trimmed === "" ? typed : `${trimmed}\n\n${typed}`));
        draft.files.putBack(taken);
        fail(error);
      },
    );
  };
  const replySend = useCallback(
    (text: string) => {
      setFailure(null);
      return attempt(() => latest.current.send?.(text, { files: [] })).catch((error: unknown) => {
        fail(error);
        throw error;
      });
    },
    [fail],
  );

  const reportFailure = (run: () => unknown) => void attempt(run).catch(fail);
  const stop = () => reportFailure(() => latest.current.stop?.());
  const startOver = () => {
    setFailure(null);
    setShowEarlier(false);
    reportFailure(() => latest.current.startOver?.());
  };
  const open = (id: number) => {
    setFailure(null);
    setShowEarlier(false);
    reportFailure(() => latest.current.openEarlier?.(id));
  };

  const problem = failure ?? (typeof props.problem === "string" && props.problem !== "" ? props.problem : null);
  const noTurns = turns.length === 0;
  const recent = props.openEarlier ? mostRecent(earlier) : undefined;
  const backTo = recent ? <BackToConversation conversation={recent} onOpen={open} /> : null;
  const wantsStart = props.start !== undefined || props.title !== undefined || props.about !== undefined || examples.length > 0 || !connected;
  const startShows = noTurns && !working && wantsStart;
  const backToShows = noTurns && !working && !startShows && backTo !== null;
  const said = startShows || backToShows || !noTurns || waiting.length > 0 || problem !== null;

  const kitTurns = useMemo(
    () => turns.map((turn) => ({ id: String(turn.id), from: turn.from === "person" ? ("person" as const) : ("agent" as const), text: typeof turn.text === "string" ? turn.text : "" })),
    [turns],
  );

  const earlierButton =
    props.openEarlier && earlier.length > 0 ? (
      <IconButton icon="clock" label={labels.earlier} pressed={showEarlier} disabled={working} onClick={() => setShowEarlier((shown) => !shown)} />
    ) : null;
  const newButton = props.startOver && !noTurns ? <IconButton icon="square-pen" label={labels.newConversation} disabled={working} onClick={startOver} /> : null;
  const cornerActions = earlierButton || newButton ? (
    <span className="ui-chat-actions">
      {earlierButton}
      {newButton}
    </span>
  ) : null;
  const header =
    !noTurns && typeof props.title === "string" && props.title !== "" ? (
      <header className="ui-chat-header">
        <span className="ui-chat-mark">
          <Icon name={props.icon ?? "sparkles"} />
        </span>
        <span className="ui-chat-header-words">
          <Text as="h2" weight="semibold" truncate className="ui-chat-header-title">
            {props.title}
          </Text>
          {typeof props.about === "string" && props.about !== "" ? <span className="ui-chat-header-about">{props.about}</span> : null}
        </span>
        {cornerActions}
      </header>
    ) : cornerActions ? (
      <div className="ui-chat-corner">{cornerActions}</div>
    ) : null;

  const area = (
    <ChatScroll label={props.label}>
      {showEarlier ? (
        <EarlierConversations conversations={earlier} onOpen={open} onBack={() => setShowEarlier(false)} label={labels.earlier} />
      ) : (
        <KitConversation reach={props.kitReach} send={replySend} working={working} turns={kitTurns}>
          {backToShows ? backTo : null}
          {startShows ? (
            props.start !== undefined && connected ? (
              <>
                {props.start}
                {backTo}
              </>
            ) : (
              <ChatStart
                icon={props.icon ?? "sparkles"}
                title={props.title}
                about={connected ? props.about : labels.connectAgent}
                examples={connected ? examples : []}
                onExample={(text) => {
                  draft.setText(text);
                  input.current?.focus();
                }}
              >
                {connected ? backTo : null}
              </ChatStart>
            )
          ) : null}
          {turns.map((turn) => (
            <ChatTurnItem
              key={`turn-${String(turn.id)}`}
              turn={turn}
              labels={props.labels}
              onOpenLink={props.onOpenLink}
              attached={<TurnPictures turn={turn} loader={props.attachedPicture} labels={labels} />}
            />
          ))}
          {waiting.map((message) => (
            <ChatTurnItem
              key={`waiting-${String(message.id)}`}
              turn={{ id: `waiting-${String(message.id)}`, from: "person", text: typeof message.text === "string" ? message.text : "", attached: message.attached }}
              waiting={message.sendingNow === true ? "sending" : "waiting"}
              labels={props.labels}
              onOpenLink={props.onOpenLink}
              attached={<TurnPictures turn={{ id: `waiting-${String(message.id)}`, from: "person", attached: message.attached }} labels={labels} />}
              onSendNow={message.sendingNow !== true && props.sendNow ? () => reportFailure(() => latest.current.sendNow?.(message.id)) : undefined}
              onRemove={props.removeWaiting ? () => reportFailure(() => latest.current.removeWaiting?.(message.id)) : undefined}
            />
          ))}
          {problem !== null ? <ChatProblem>{problem}</ChatProblem> : null}
        </KitConversation>
      )}
    </ChatScroll>
  );

  const picker = props.modelPicker;
  const composer = (
    <AgentComposer
      label={props.label}
      placeholder={props.placeholder}
      value={draft.text}
      onChange={draft.setText}
      onSend={send}
      onStop={stop}
      busy={working}
      disabled={!connected}
      labels={props.labels}
      actions={props.actions}
      suggestions={props.suggestions}
      inputRef={(element) => {
        input.current = element;
        if (floating && element) element.setAttribute("autofocus", "");
      }}
      modelMenu={
        picker && typeof picker === "object" ? (
          <ModelMenu models={picker.models} model={picker.model} choose={picker.choose} label={labels.model} variant="ghost" onRefused={fail} />
        ) : undefined
      }
      onAttach={canAttach ? attach : undefined}
      attached={draft.files.files.map((each) => (
        <AttachedFile key={each.id} name={each.file.name} src={each.preview} removeLabel={labels.remove} onRemove={() => draft.files.remove(each.id)} />
      ))}
    />
  );

  return (
    <section
      className={cx("ui-chat", floating && "ui-chat-floating", !floating && props.className)}
      aria-label={props.label}
      style={floating ? undefined : props.style}
      data-dropping={drop.dropping ? "" : undefined}
      onDragEnter={drop.onDragEnter}
      onDragOver={drop.onDragOver}
      onDragLeave={drop.onDragLeave}
      onDrop={drop.onDrop}
    >
      {header}
      {!floating || said || showEarlier ? area : null}
      {composer}
      {drop.hint}
    </section>
  );
}

/** A conversation with the agent in a block. */
export function Chat(props: ChatProps) {
  const draft = useChatDraft();
  return <ConversationBody {...props} draft={draft} floating={false} />;
}

/** A conversation in a floating dialog; its draft stays with it while the dialog is closed. */
export function FloatingChat({ open, onClose, ...props }: ChatProps & { open: boolean; onClose: () => void }) {
  const draft = useChatDraft();
  return (
    <Dialog open={open === true} onClose={() => onClose?.()} bare title={props.label} className={cx("ui-floating-chat", props.className)} style={props.style}>
      {open === true ? <ConversationBody {...props} draft={draft} floating /> : null}
    </Dialog>
  );
}
