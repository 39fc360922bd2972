import {
  Children,
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
  type Ref,
} from "react";
import { useWords } from "../../words/use-words";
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

export const ReplyBoxContext = createContext<ReplyBox | null>(null);

export function useReplyBox(): ReplyBox | null {
  return useContext(ReplyBoxContext);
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

/** A text box that grows with its text: a hidden copy of the text under it sets the height. */
export function GrowingText({ className, label, value, onChange, onKeyDown, onPaste, placeholder, disabled, inputRef }: GrowingTextProps) {
  return (
    <div className={cx("ui-growing-text", className)} data-value={value === "" ? (placeholder ?? "") : value}>
      <textarea
        ref={(element) => setRef(inputRef, element)}
        className="ui-growing-text-input"
        rows={1}
        aria-label={label}
        value={value}
        placeholder={placeholder}
        disabled={disabled}
        onChange={(event) => onChange(event.currentTarget.value)}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
      />
    </div>
  );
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

/** A reply box over a text box: insertion at the caret (the caret placed after it once drawn) and sending. */
export function useReplyBoxOf(text: string, set: (text: string) => void, input: { current: HTMLTextAreaElement | null }, send: (text: string) => void): ReplyBox {
  const caret = useRef<number | null>(null);
  const latest = useRef({ text, set, send });
  latest.current = { text, set, send };
  useLayoutEffect(() => {
    const at = caret.current;
    const element = input.current;
    if (at === null || !element) return;
    caret.current = null;
    element.focus();
    element.setSelectionRange(at, at);
  });
  return useMemo<ReplyBox>(
    () => ({
      text,
      set: (next) => latest.current.set(typeof next === "string" ? next : ""),
      insert: (added) => {
        if (typeof added !== "string") return;
        const current = latest.current.text;
        const element = input.current;
        const start = element ? Math.min(element.selectionStart ?? current.length, current.length) : current.length;
        const end = element ? Math.max(start, Math.min(element.selectionEnd ?? start, current.length)) : start;
        caret.current = start + added.length;
        latest.current.set(current.slice(0, start) + added + current.slice(end));
      },
      focus: () => input.current?.focus(),
      send: (given) => {
        const sending = typeof given === "string" ? given : latest.current.text;
        if (sending !== latest.current.text) latest.current.set(sending);
        latest.current.send(sending);
      },
    }),
    [text, input],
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
  const [text, setText] = useDraftText(value, onChange);
  const input = useRef<HTMLTextAreaElement | null>(null);
  const [armed, setArmed] = useState(false);
  const armTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const somethingAttached = Children.toArray(attached).length > 0;
  const canSend = (candidate: string) => !disabled && (candidate.trim() !== "" || somethingAttached);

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
  const replyBox = useReplyBoxOf(text, setText, input, send);

  const keyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (composing(event)) return;
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      if (!event.repeat) send(text);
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
  const stop = () => {
    onStop?.();
    input.current?.focus();
  };

  return (
    <ReplyBoxContext.Provider value={replyBox}>
      <div className={cx("ui-agent-composer", className)} data-state={state} style={style}>
        {suggestions !== undefined && suggestions !== null ? <div className="ui-agent-composer-suggestions">{suggestions}</div> : null}
        <div className="ui-agent-composer-box">
          <p className="ui-agent-composer-hint" role="status">
            {armed ? labels.pressEscAgain : null}
          </p>
          {somethingAttached ? <div className="ui-agent-composer-attached">{attached}</div> : null}
          <GrowingText
            className="ui-agent-composer-grow"
            label={label}
            value={text}
            onChange={setText}
            onKeyDown={keyDown}
            onPaste={paste}
            placeholder={busy ? labels.writeMore : placeholder}
            disabled={disabled}
            inputRef={(element) => {
              input.current = element;
              setRef(inputRef, element);
            }}
          />
          <div className="ui-agent-composer-bar">
            {onAttach ? <AttachButton onAttach={onAttach} disabled={disabled} label={labels.attach} /> : null}
            {actions}
            {busy || stopped ? (
              <p className="ui-agent-composer-status" role="status" data-state={busy ? "working" : "stopped"}>
                <span className="ui-agent-composer-dot" aria-hidden="true" />
                <span className="ui-agent-composer-status-words">{busy ? labels.working : labels.stopped}</span>
              </p>
            ) : null}
            <div className="ui-agent-composer-end">
              {modelMenu}
              {busy ? (
                <Button size="sm" icon="square" onClick={stop}>
                  {labels.stop}
                </Button>
              ) : stopped && onContinue ? (
                <Button size="sm" icon="play" onClick={() => onContinue()}>
                  {labels.continue}
                </Button>
              ) : null}
              <Button size="sm" variant="primary" icon="arrow-up" disabled={!canSend(text)} onClick={() => send(text)}>
                {labels.send}
              </Button>
            </div>
          </div>
        </div>
      </div>
    </ReplyBoxContext.Provider>
  );
}
