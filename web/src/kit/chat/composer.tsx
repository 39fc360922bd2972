import {
  Children,
  createContext,
  memo,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ClipboardEvent,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
  type Ref,
} from "react";
import { useWords } from "../../words/use-words";
import { useLatest } from "../language";
import { AttachButton, Button } from "../button";
import { cx } from "../classes";
import { markHandled } from "../key-scope";
import { labelsOf, type ConversationLabels } from "./labels";
import { filesOfPaste } from "./paste";

export const ESCAPE_ARMED_MS = 3_000;

/** The reply box of the surrounding composer, for parts that write into it. */
export interface ReplyBox {
  text: string;
  set: (text: string) => void;
  insert: (text: string) => void;
  focus: () => void;
  send: (text?: string) => void;
}

/** What a composer gives the parts inside it: its reply box as it stands, and word of each change,
 * so that a key draws the parts that read the box and nothing else. */
export interface ReplyBoxSource {
  get(): ReplyBox;
  subscribe(listener: () => void): () => void;
}

export const ReplyBoxContext = createContext<ReplyBoxSource | null>(null);

const nothingToHear = () => () => undefined;
const noReplyBox = () => null;

export function useReplyBox(): ReplyBox | null {
  const source = useContext(ReplyBoxContext);
  const get = source ? source.get : noReplyBox;
  return useSyncExternalStore(source ? source.subscribe : nothingToHear, get, get);
}

/** A reply box made at each drawing of its owner, which draws on each key, as a source. */
export function useReplyBoxSource(box: ReplyBox): ReplyBoxSource {
  return useMemo(() => ({ get: () => box, subscribe: nothingToHear }), [box]);
}

function setRef<T>(ref: Ref<T> | undefined, value: T) {
  if (typeof ref === "function") ref(value);
  else if (ref && typeof ref === "object") (ref as { current: T }).current = value;
}

/** Keys typed while an input method is composing belong to it. */
export function composing(event: KeyboardEvent): boolean {
  return event.nativeEvent.isComposing || event.keyCode === 229;
}

export interface GrowingTextProps {
  className?: string;
  label?: string;
  value: string;
  onChange: (value: string) => void;
  onKeyDown?: (event: KeyboardEvent<HTMLTextAreaElement>) => void;
  onPaste?: (event: ClipboardEvent<HTMLTextAreaElement>) => void;
  placeholder?: string;
  disabled?: boolean;
  inputRef?: Ref<HTMLTextAreaElement>;
}

/** What a growing text's copy holds: the text, or the placeholder while there is none; the space
 * after it gives a trailing line break its line. */
const copyOf = (text: string, placeholder: string | undefined) => `${text === "" ? (placeholder ?? "") : text} `;

function writeCopy(copy: HTMLElement | null, text: string, placeholder: string | undefined) {
  const next = copyOf(text, placeholder);
  // A new text node rather than a changed one: WebKitGTK runs its display link for some frames
  // after a text node's value changes, not after one is put in place.
  if (copy && copy.textContent !== next) copy.textContent = next;
}

/**
 * A text box that grows with its text: a hidden copy of the text, as wide as the box, gives its
 * height. The copy and the box are each laid out apart from the page (size and layout contained),
 * so a key lays out and draws the box alone, and the height changes, laying out what is around it,
 * only when the copy's does (a line more or less). The box holds its own text: its owner's `value`
 * is written into it when the two differ, and a change the owner does not take is undone, as
 * React's own controlled box would; React never rewrites the box's text on a key.
 */
export function GrowingText({ value, onChange, ...props }: GrowingTextProps) {
  return <GrowingBox {...props} draft={useHeldDraft(value, onChange)} />;
}

/**
 * The growing text over a draft. What the draft holds is written into the box (only when the two
 * differ, so the caret stays), its copy and the value mark as the draft changes: a key typed into
 * a draft kept outside React's state (the composer's) draws nothing through React.
 */
function GrowingBox({ className, label, draft, onKeyDown, onPaste, placeholder, disabled, inputRef }: Omit<GrowingTextProps, "value" | "onChange"> & { draft: DraftText }) {
  const box = useRef<HTMLTextAreaElement | null>(null);
  const whole = useRef<HTMLDivElement | null>(null);
  const copy = useRef<HTMLDivElement | null>(null);
  const height = useRef("");
  const latest = useLatest({ draft, onKeyDown, onPaste, placeholder });
  // The box takes the copy's height as laid out (a dialog that scales as it opens draws it smaller).
  // Measured where the text changes: only the two contained boxes wait to be laid out then.
  const fit = useCallback(() => {
    const element = box.current;
    const text = copy.current;
    if (!element || !text || !text.isConnected) return;
    const next = getComputedStyle(text).height;
    if (next === height.current || !next.endsWith("px")) return;
    height.current = next;
    element.style.height = next;
  }, []);
  // The copy, the value mark and the height for a text the box shows.
  const follow = useCallback(
    (text: string) => {
      const { placeholder } = latest.current;
      const mark = text === "" ? (placeholder ?? "") : text;
      if (whole.current && whole.current.getAttribute("data-value") !== mark) whole.current.setAttribute("data-value", mark);
      writeCopy(copy.current, text, placeholder);
      fit();
    },
    [latest, fit],
  );
  const show = useCallback(() => {
    const text = latest.current.draft.get();
    const element = box.current;
    if (element && element.value !== text) element.value = text;
    follow(text);
  }, [latest, follow]);

  useLayoutEffect(() => {
    show();
    return draft.subscribe(show);
  }, [draft, placeholder, show]);

  // The owner's ref follows the box, as a ref given to the textarea itself would.
  useLayoutEffect(() => {
    setRef(inputRef, box.current);
    return () => setRef(inputRef, null);
  }, [inputRef]);

  // A new width (or font) reflows the copy: the box follows at the next frame, where its new height
  // is laid out with everything else (set from the observer, it would come after the page's own
  // observers of what is around it, a frame late for them and an error in some engines).
  useEffect(() => {
    const text = copy.current;
    if (!text || typeof ResizeObserver === "undefined") return;
    let frame = 0;
    const observer = new ResizeObserver(() => {
      if (frame === 0)
        frame = requestAnimationFrame(() => {
          frame = 0;
          fit();
        });
    });
    observer.observe(text);
    return () => {
      observer.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [fit]);

  // One textarea for the life of the box (its words and state aside): React leaves its text alone.
  const area = useMemo(
    () => (
      <textarea
        ref={box}
        className="ui-growing-text-input"
        rows={1}
        aria-label={label}
        placeholder={placeholder}
        disabled={disabled}
        onChange={(event) => {
          const element = event.currentTarget;
          const typed = element.value;
          latest.current.draft.set(typed);
          // A draft that took the text has shown it; an owner's value shows it once drawn.
          if (latest.current.draft.get() !== typed) follow(typed);
          // Once the owner has drawn the change (or not): what it holds is what the box shows.
          queueMicrotask(() => {
            if (element.value !== latest.current.draft.get()) show();
          });
        }}
        onKeyDown={(event) => latest.current.onKeyDown?.(event)}
        onPaste={(event) => latest.current.onPaste?.(event)}
      />
    ),
    [label, placeholder, disabled, latest, follow, show],
  );
  return (
    <div ref={whole} className={cx("ui-growing-text", className)}>
      {area}
      <div className="ui-growing-text-copy" aria-hidden="true">
        <div ref={copy} />
      </div>
    </div>
  );
}

/** A stable ref for the text box that keeps `input` and hands the box to the owner's `ref` too,
 * also to a new one when the owner gives another. */
export function useOwnersRef(input: { current: HTMLTextAreaElement | null }, ref: Ref<HTMLTextAreaElement> | undefined) {
  useLayoutEffect(() => {
    setRef(ref, input.current);
    return () => setRef(ref, null);
  }, [input, ref]);
  return useCallback(
    (element: HTMLTextAreaElement | null) => {
      input.current = element;
    },
    [input],
  );
}

/** A draft's text, held outside React's state: a key draws what reads the text (the box, the reply
 * box's users), not the composer around it nor the conversation. */
export interface DraftText {
  get(): string;
  set(next: string | ((old: string) => string)): void;
  subscribe(listener: () => void): () => void;
}

export function draftText(): DraftText {
  let text = "";
  const listeners = new Set<() => void>();
  return {
    get: () => text,
    set: (next) => {
      const value = typeof next === "function" ? next(text) : next;
      if (typeof value !== "string" || value === text) return;
      text = value;
      for (const listener of [...listeners]) listener();
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The draft an owner keeps for the composer inside it (a conversation keeps its own). */
export const DraftTextContext = createContext<DraftText | null>(null);

/** An owner's value as a draft: what it holds is the value, and a change goes to the owner. */
function useHeldDraft(value: string, onChange: ((text: string) => void) | undefined): DraftText {
  const tell = useLatest(onChange);
  return useMemo<DraftText>(
    () => ({
      get: () => value,
      set: (next) => {
        const text = typeof next === "function" ? next(value) : next;
        if (typeof text === "string") tell.current?.(text);
      },
      subscribe: nothingToHear,
    }),
    [value, tell],
  );
}

/**
 * The composer's text as a draft: the owner's `value` when it gives one (a fresh draft for each
 * value, so the composer draws on each key as the owner does), else the draft of the surrounding
 * owner, else its own. `onChange` hears every change either way.
 */
function useComposerDraft(value: unknown, onChange: ((text: string) => void) | undefined): DraftText {
  const given = useContext(DraftTextContext);
  const [own] = useState(draftText);
  const tell = useLatest(onChange);
  const controlled = typeof value === "string";
  const held = useHeldDraft(controlled ? value : "", onChange);
  const kept = given ?? own;
  useEffect(() => {
    if (controlled) return;
    return kept.subscribe(() => tell.current?.(kept.get()));
  }, [controlled, kept, tell]);
  return controlled ? held : kept;
}

/** The text of a controlled box, or its own when the owner gives none. */
export function useDraftText(value: unknown, onChange: ((text: string) => void) | undefined) {
  const [own, setOwn] = useState("");
  const controlled = typeof value === "string";
  const text = controlled ? value : own;
  const set = useCallback(
    (next: string) => {
      if (!controlled) setOwn(next);
      onChange?.(next);
    },
    [controlled, onChange],
  );
  return [text, set] as const;
}

/**
 * A caret owed to a text the box did not show yet, placed once the box has been drawn with it:
 * the ref to set and the effect that places it.
 */
function useOwedCaret(input: { current: HTMLTextAreaElement | null }) {
  const caret = useRef<number | null>(null);
  useLayoutEffect(() => {
    const at = caret.current;
    const element = input.current;
    if (at === null || !element) return;
    caret.current = null;
    element.focus();
    element.setSelectionRange(at, at);
  });
  return caret;
}

/** `added` put in place of the box's selection (at its end when there is no box): the new text and the caret after it. */
function insertedAtCaret(current: string, added: string, element: HTMLTextAreaElement | null) {
  const start = element ? Math.min(element.selectionStart ?? current.length, current.length) : current.length;
  const end = element ? Math.max(start, Math.min(element.selectionEnd ?? start, current.length)) : start;
  return { text: current.slice(0, start) + added + current.slice(end), caret: start + added.length };
}

/** A reply box over a text box: insertion at the caret (the caret placed after it once drawn) and sending. */
export function useReplyBoxOf(text: string, set: (text: string) => void, input: { current: HTMLTextAreaElement | null }, send: (text: string) => void): ReplyBox {
  const caret = useOwedCaret(input);
  const latest = useRef({ text, set, send });
  latest.current = { text, set, send };
  return useMemo<ReplyBox>(
    () => ({
      text,
      set: (next) => latest.current.set(typeof next === "string" ? next : ""),
      insert: (added) => {
        if (typeof added !== "string") return;
        const next = insertedAtCaret(latest.current.text, added, input.current);
        caret.current = next.caret;
        latest.current.set(next.text);
      },
      focus: () => input.current?.focus(),
      send: (given) => {
        const sending = typeof given === "string" ? given : latest.current.text;
        if (sending !== latest.current.text) latest.current.set(sending);
        latest.current.send(sending);
      },
    }),
    [text, input, caret],
  );
}

export interface AgentComposerProps {
  label?: string;
  value?: string;
  onChange?: (text: string) => void;
  onSend?: (text: string) => void;
  onStop?: () => void;
  busy?: boolean;
  stopped?: boolean;
  onContinue?: () => void;
  disabled?: boolean;
  placeholder?: string;
  attached?: ReactNode;
  onAttach?: (files: File[]) => void;
  actions?: ReactNode;
  suggestions?: ReactNode;
  inputRef?: Ref<HTMLTextAreaElement>;
  modelMenu?: ReactNode;
  labels?: Partial<ConversationLabels>;
  className?: string;
  style?: CSSProperties;
}

interface ComposerBarProps {
  onAttach?: (files: File[]) => void;
  disabled: boolean;
  attachLabel: string;
  actions?: ReactNode;
  busy: boolean;
  stopped: boolean;
  workingWords: string;
  stoppedWords: string;
  modelMenu?: ReactNode;
  stopWords: string;
  onStop: () => void;
  continueWords: string;
  onContinue?: () => void;
  sendWords: string;
  canSend: boolean;
  onSend: () => void;
}

/** The composer's buttons: drawn again when what they show changes, not on every key. */
const ComposerBar = memo(function ComposerBar(bar: ComposerBarProps) {
  return (
    <div className="ui-agent-composer-bar">
      {bar.onAttach ? <AttachButton onAttach={bar.onAttach} disabled={bar.disabled} label={bar.attachLabel} /> : null}
      {bar.actions}
      {bar.busy || bar.stopped ? (
        <p className="ui-agent-composer-status" role="status" data-state={bar.busy ? "working" : "stopped"}>
          <span className="ui-agent-composer-dot" aria-hidden="true" />
          <span className="ui-agent-composer-status-words">{bar.busy ? bar.workingWords : bar.stoppedWords}</span>
        </p>
      ) : null}
      <div className="ui-agent-composer-end">
        {bar.modelMenu}
        {bar.busy ? (
          <Button size="sm" icon="square" onClick={bar.onStop}>
            {bar.stopWords}
          </Button>
        ) : bar.stopped && bar.onContinue ? (
          <Button size="sm" icon="play" onClick={bar.onContinue}>
            {bar.continueWords}
          </Button>
        ) : null}
        <Button size="sm" variant="primary" icon="arrow-up" disabled={!bar.canSend} onClick={bar.onSend}>
          {bar.sendWords}
        </Button>
      </div>
    </div>
  );
});

/** The composer's text box over its draft: a key writes into the box and draws nothing. */
const DraftBox = memo(GrowingBox);

/**
 * The reply box over a draft, for the parts inside the composer: made anew only when the text
 * changes, and heard of by the parts that read it, so a key draws those alone.
 */
function useDraftReplyBox(draft: DraftText, input: { current: HTMLTextAreaElement | null }, send: (text: string) => void): ReplyBoxSource {
  // A caret owed to a text the box did not show yet (an owner's value, drawn since).
  const caret = useOwedCaret(input);
  const latest = useLatest(send);
  return useMemo<ReplyBoxSource>(() => {
    let kept: { text: string; box: ReplyBox } | null = null;
    const set = (next: string) => draft.set(typeof next === "string" ? next : "");
    const insert = (added: string) => {
      if (typeof added !== "string") return;
      const element = input.current;
      const next = insertedAtCaret(draft.get(), added, element);
      draft.set(next.text);
      if (element && element.value === next.text) {
        element.focus();
        element.setSelectionRange(next.caret, next.caret);
      } else caret.current = next.caret;
    };
    const focus = () => input.current?.focus();
    const sendText = (given?: string) => {
      const sending = typeof given === "string" ? given : draft.get();
      if (sending !== draft.get()) draft.set(sending);
      latest.current(sending);
    };
    return {
      get: () => {
        const text = draft.get();
        if (kept === null || kept.text !== text) kept = { text, box: { text, set, insert, focus, send: sendText } };
        return kept.box;
      },
      subscribe: draft.subscribe,
    };
  }, [draft, input, latest, caret]);
}

/** Where the person writes to the agent; Enter sends, Escape twice stops a working agent. */
export function AgentComposer({
  label,
  value,
  onChange,
  onSend,
  onStop,
  busy = false,
  stopped = false,
  onContinue,
  disabled = false,
  placeholder,
  attached,
  onAttach,
  actions,
  suggestions,
  inputRef,
  modelMenu,
  labels: given,
  className,
  style,
}: AgentComposerProps) {
  useWords();
  const labels = labelsOf(given);
  const draft = useComposerDraft(value, onChange);
  const input = useRef<HTMLTextAreaElement | null>(null);
  const [armed, setArmed] = useState(false);
  const armTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const somethingAttached = Children.toArray(attached).length > 0;
  const canSend = (candidate: string) => !disabled && (candidate.trim() !== "" || somethingAttached);
  // Drawn again when the text becomes sendable or stops being so, not on every key.
  const sendable = useSyncExternalStore(draft.subscribe, () => canSend(draft.get()), () => canSend(draft.get()));

  const disarm = useCallback(() => {
    clearTimeout(armTimer.current);
    setArmed(false);
  }, []);
  useEffect(() => {
    if (!busy) disarm();
  }, [busy, disarm]);
  useEffect(() => () => clearTimeout(armTimer.current), []);

  const send = (candidate: string) => {
    if (!canSend(candidate)) return;
    onSend?.(candidate);
    input.current?.focus();
  };
  // The bar's handlers stay the same from drawing to drawing, reading the latest values.
  const latest = useLatest({ draft, send, onStop, onContinue });
  const sendNow = useCallback(() => latest.current.send(latest.current.draft.get()), [latest]);
  const stop = useCallback(() => {
    latest.current.onStop?.();
    input.current?.focus();
  }, [latest]);
  const resume = useCallback(() => latest.current.onContinue?.(), [latest]);
  const giveInput = useOwnersRef(input, inputRef);
  const replyBox = useDraftReplyBox(draft, input, send);

  const keyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (composing(event)) return;
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      if (!event.repeat) send(draft.get());
      return;
    }
    if (event.key === "Escape" && busy) {
      event.preventDefault();
      event.stopPropagation();
      markHandled(event.nativeEvent);
      if (event.repeat) return;
      if (armed) {
        disarm();
        onStop?.();
        return;
      }
      setArmed(true);
      clearTimeout(armTimer.current);
      armTimer.current = setTimeout(() => setArmed(false), ESCAPE_ARMED_MS);
    }
  };
  const paste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    if (!onAttach) return;
    const files = filesOfPaste(event.clipboardData);
    if (files.length === 0) return;
    event.preventDefault();
    onAttach(files);
  };
  const state = busy ? "working" : stopped ? "stopped" : "ready";

  return (
    <ReplyBoxContext.Provider value={replyBox}>
      {/* An owner's draft is this composer's alone, not that of a composer inside its parts. */}
      <DraftTextContext.Provider value={null}>
        <div className={cx("ui-agent-composer", className)} data-state={state} style={style}>
          {suggestions !== undefined && suggestions !== null ? <div className="ui-agent-composer-suggestions">{suggestions}</div> : null}
          <div className="ui-agent-composer-box">
            <p className="ui-agent-composer-hint" role="status">
              {armed ? labels.pressEscAgain : null}
            </p>
            {somethingAttached ? <div className="ui-agent-composer-attached">{attached}</div> : null}
            <DraftBox
              draft={draft}
              className="ui-agent-composer-grow"
              label={label}
              onKeyDown={keyDown}
              onPaste={paste}
              placeholder={busy ? labels.writeMore : placeholder}
              disabled={disabled}
              inputRef={giveInput}
            />
            <ComposerBar
              onAttach={onAttach}
              disabled={disabled}
              attachLabel={labels.attach}
              actions={actions}
              busy={busy}
              stopped={stopped}
              workingWords={labels.working}
              stoppedWords={labels.stopped}
              modelMenu={modelMenu}
              stopWords={labels.stop}
              onStop={stop}
              continueWords={labels.continue}
              onContinue={onContinue ? resume : undefined}
              sendWords={labels.send}
              canSend={sendable}
              onSend={sendNow}
            />
          </div>
        </div>
      </DraftTextContext.Provider>
    </ReplyBoxContext.Provider>
  );
}
