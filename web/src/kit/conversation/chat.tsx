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
  type AgentComposerProps,
  useFileDrop,
  type ConversationLabels,
  type DraftFile,
  draftText,
  DraftTextContext,
  type DraftText,
} from "../chat";
import { cx } from "../classes";
import { Icon, type IconName } from "../icon";
import { EarlierConversations } from "../lists";
import { Dialog } from "../overlays";
import { KitConversation, type KitReach, type KitTurnRecord } from "../parts";
import { type Picture } from "../pictures";
import { Text } from "../text";
import { ModelMenu, type ModelEntry } from "./model-menu";
import { AttachedFile, ChatTurnItem, type Turn, type TurnAttachment } from "./turn";
import { TurnList, TurnPictures } from "./turn-list";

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
  const [text] = useState(draftText);
  const files = useDraftFiles();
  return { text, files };
}
type ChatDraft = ReturnType<typeof useChatDraft>;

/** The composer over the conversation's draft: a key draws its text box alone. */
function DraftComposer({ text, ...props }: Omit<AgentComposerProps, "value" | "onChange"> & { text: DraftText }) {
  return (
    <DraftTextContext.Provider value={text}>
      <AgentComposer {...props} />
    </DraftTextContext.Provider>
  );
}

// Turns arrive anew with every event of the engine's stream; one that did not change keeps the
// object it had, so only the turns that changed are drawn again. The comparison makes nothing: a
// conversation's every turn is compared at each message.
const hasOwn = (value: object, key: string) => Object.prototype.hasOwnProperty.call(value, key);

function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let index = 0; index < a.length; index += 1) if (!sameValue(a[index], b[index])) return false;
    return true;
  }
  let keys = 0;
  for (const key in a) {
    if (!hasOwn(a, key)) continue;
    keys += 1;
    if (!hasOwn(b, key) || !sameValue((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key])) return false;
  }
  for (const key in b) if (hasOwn(b, key)) keys -= 1;
  return keys === 0;
}

const idOf = (item: object) => (item as { id?: unknown }).id;

/**
 * The given items, each unchanged one as the object it was before (looked up at its own place
 * first, as turns mostly stay where they were, then by id); the list before itself when nothing
 * changed.
 */
export function keptItems<T extends object>(before: readonly T[], given: unknown): readonly T[] {
  const list = listOf<unknown>(given);
  let byId: Map<unknown, T> | null = null;
  let same = true;
  // Every item so far found at its own place: one past the items before is a new one.
  let inPlace = true;
  const items: T[] = [];
  for (const item of list) {
    if (item === null || typeof item !== "object") continue;
    const id = idOf(item);
    const here = items.length < before.length ? before[items.length] : undefined;
    let shown: T;
    if (here !== undefined && Object.is(idOf(here), id) && sameValue(here, item)) shown = here;
    else if (here === undefined && inPlace && !items.some((each) => Object.is(idOf(each), id))) shown = item as T;
    else {
      inPlace = false;
      if (byId === null) {
        byId = new Map();
        for (const each of before) if (!byId.has(idOf(each))) byId.set(idOf(each), each);
      }
      const old = byId.get(id);
      shown = old !== undefined && sameValue(old, item) ? old : (item as T);
    }
    if (shown !== here) same = false;
    items.push(shown);
  }
  return same && items.length === before.length ? before : items;
}

function useKeptItems<T extends object>(given: unknown): readonly T[] {
  const kept = useRef<readonly T[]>([]);
  return useMemo(() => (kept.current = keptItems(kept.current, given)), [given]);
}

// What kit parts read of a turn, made once per turn object.
const kitRecords = new WeakMap<Turn, KitTurnRecord>();
function kitRecordOf(turn: Turn): KitTurnRecord {
  let record = kitRecords.get(turn);
  if (!record) {
    record = { id: String(turn.id), from: turn.from === "person" ? "person" : "agent", text: typeof turn.text === "string" ? turn.text : "" };
    kitRecords.set(turn, record);
  }
  return record;
}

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

interface BodyProps extends ChatProps {
  draft: ChatDraft;
  floating: boolean;
}

function ConversationBody({ draft, floating, ...props }: BodyProps) {
  useWords();
  const labels = labelsOf(props.labels);
  const turns = useKeptItems<Turn>(props.turns);
  const waiting = useKeptItems<WaitingMessage>(props.waiting);
  const earlier = listOf<EarlierEntry>(props.earlier ?? []).filter((entry) => entry !== null && typeof entry === "object");
  const examples = listOf<{ text: string; icon?: IconName }>(props.examples ?? []);
  const working = props.working === true;
  const connected = props.agentConnected !== false;
  const [failure, setFailure] = useState<string | null>(null);
  const [showEarlier, setShowEarlier] = useState(false);
  const input = useRef<HTMLTextAreaElement | null>(null);
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    if (working) setShowEarlier(false);
  }, [working]);

  const fail = useCallback((error: unknown) => setFailure(messageOf(error)), []);
  const canAttach = typeof props.attachedPicture === "function" && connected;
  const addFiles = draft.files.add;
  const attach = useCallback(
    (files: File[]) => {
      setFailure(null);
      addFiles(files);
      input.current?.focus();
    },
    [addFiles],
  );
  const drop = useFileDrop(canAttach ? attach : undefined, labels.dropToAttach);

  const send = (text: string) => {
    const trimmed = typeof text === "string" ? text.trim() : "";
    const send = latest.current.send;
    if (typeof send !== "function") return;
    if (trimmed === "" && draft.files.files.length === 0) return;
    setFailure(null);
    draft.text.set("");
    const taken: DraftFile[] = draft.files.take();
    attempt(() => send(trimmed, { files: taken.map((each) => each.file) })).then(
      () => draft.files.sent(taken),
      (error: unknown) => {
        // Nothing the person wrote is lost: the failed text goes back before anything typed since.
        draft.text.set((typed) => (typed.trim() === "" ? trimmed : trimmed === "" ? typed : `${trimmed}\n\n${typed}`));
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

  const kitTurns = useMemo(() => turns.map(kitRecordOf), [turns]);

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
    <ChatScroll label={props.label} boxRef={setScroller}>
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
                  draft.text.set(text);
                  input.current?.focus();
                }}
              >
                {connected ? backTo : null}
              </ChatStart>
            )
          ) : null}
          <TurnList turns={turns} scroller={scroller} loader={props.attachedPicture} labels={props.labels} removeLabel={labels.remove} onOpenLink={props.onOpenLink} />
          {waiting.map((message) => (
            <ChatTurnItem
              key={`waiting-${String(message.id)}`}
              turn={{ id: `waiting-${String(message.id)}`, from: "person", text: typeof message.text === "string" ? message.text : "", attached: message.attached }}
              waiting={message.sendingNow === true ? "sending" : "waiting"}
              labels={props.labels}
              onOpenLink={props.onOpenLink}
              attached={<TurnPictures turn={{ id: `waiting-${String(message.id)}`, from: "person", attached: message.attached }} removeLabel={labels.remove} />}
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
    <DraftComposer
      text={draft.text}
      label={props.label}
      placeholder={props.placeholder}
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
