import { useRef, type ClipboardEvent, type CSSProperties, type KeyboardEvent, type ReactNode, type Ref } from "react";
import { useWords } from "../../words/use-words";
import { AttachButton, Button, IconButton } from "../button";
import { filesOfPaste, GrowingText, ReplyBoxContext, useDraftText, useFileDrop, useOwnersRef, useReplyBoxOf, useReplyBoxSource } from "../chat";
import { cx } from "../classes";
import { composingKey } from "./keys";

const present = (node: ReactNode) => node !== undefined && node !== null && node !== false && !(Array.isArray(node) && node.length === 0);

/** A message box for mail (Ctrl or Cmd+Enter sends) or chat (Enter sends), with fields, attachments and suggestions. */
export function Composer({
  label,
  value,
  onChange,
  onSend,
  variant = "mail",
  fields,
  actions,
  suggestions,
  attached,
  onAttach,
  placeholder,
  sendLabel,
  canSend,
  disabled = false,
  inputRef,
  className,
  style,
}: {
  label?: string;
  value?: string;
  onChange?: (text: string) => void;
  onSend?: (text: string) => void;
  variant?: "mail" | "chat";
  fields?: ReactNode;
  actions?: ReactNode;
  suggestions?: ReactNode;
  attached?: ReactNode;
  onAttach?: (files: File[]) => void;
  placeholder?: string;
  sendLabel?: string;
  canSend?: (text: string) => boolean;
  disabled?: boolean;
  inputRef?: Ref<HTMLTextAreaElement>;
  className?: string;
  style?: CSSProperties;
}) {
  const say = useWords();
  const chat = variant === "chat";
  const [text, setText] = useDraftText(value, onChange);
  const input = useRef<HTMLTextAreaElement | null>(null);
  const sendable = (candidate: string) => {
    if (disabled) return false;
    if (typeof canSend !== "function") return candidate.trim() !== "";
    try {
      return canSend(candidate) === true;
    } catch {
      return false;
    }
  };
  const send = (candidate: string) => {
    if (!sendable(candidate)) return;
    onSend?.(candidate);
    input.current?.focus();
  };
  const replyBox = useReplyBoxSource(useReplyBoxOf(text, setText, input, send));
  const giveInput = useOwnersRef(input, inputRef);
  const drop = useFileDrop(onAttach && !disabled ? onAttach : undefined, say("kit.dropToAttach"));
  const keyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (composingKey(event) || event.key !== "Enter") return;
    const sends = chat ? !event.shiftKey : event.metaKey || event.ctrlKey;
    if (!sends) return;
    event.preventDefault();
    if (!event.repeat) send(text);
  };
  const paste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    if (!onAttach) return;
    const files = filesOfPaste(event.clipboardData);
    if (files.length === 0) return;
    event.preventDefault();
    onAttach(files);
  };
  const words = typeof sendLabel === "string" && sendLabel !== "" ? sendLabel : say("kit.send");
  const control = chat ? (
    <IconButton variant="primary" size="sm" icon="arrow-up" label={words} disabled={!sendable(text)} onClick={() => send(text)} />
  ) : (
    <Button variant="primary" size="sm" disabled={!sendable(text)} onClick={() => send(text)}>
      {words}
    </Button>
  );
  const actionsShown = onAttach || present(actions) ? (
    <div className="ui-message-composer-actions">
      {onAttach ? <AttachButton onAttach={onAttach} disabled={disabled} /> : null}
      {actions}
    </div>
  ) : null;
  return (
    <ReplyBoxContext.Provider value={replyBox}>
      <div className={cx("ui-message-composer", className)} data-variant={chat ? "chat" : "mail"} style={style}>
        {present(suggestions) ? <div className="ui-message-composer-suggestions">{suggestions}</div> : null}
        <div
          className="ui-message-composer-box"
          data-dropping={drop.dropping ? "" : undefined}
          onDragEnter={drop.onDragEnter}
          onDragOver={drop.onDragOver}
          onDragLeave={drop.onDragLeave}
          onDrop={drop.onDrop}
        >
          {present(fields) ? <div className="ui-message-composer-fields">{fields}</div> : null}
          <div className="ui-message-composer-body">
            <GrowingText
              className="ui-message-composer-grow"
              label={label}
              value={text}
              onChange={setText}
              onKeyDown={keyDown}
              onPaste={paste}
              placeholder={placeholder}
              disabled={disabled}
              inputRef={giveInput}
            />
            {chat ? actionsShown : null}
            {chat ? <div className="ui-message-composer-send">{control}</div> : null}
          </div>
          {present(attached) ? <div className="ui-message-composer-attached">{attached}</div> : null}
          {!chat ? (
            <div className="ui-message-composer-bar">
              {actionsShown}
              <div className="ui-message-composer-send">{control}</div>
            </div>
          ) : null}
          {drop.hint}
        </div>
      </div>
    </ReplyBoxContext.Provider>
  );
}

/** The subject line of a message. */
export function SubjectField({
  value,
  onChange,
  label,
  placeholder,
  className,
  style,
}: {
  value?: string;
  onChange?: (text: string) => void;
  label?: string;
  placeholder?: string;
  className?: string;
  style?: CSSProperties;
}) {
  const say = useWords();
  const subject = say("kit.subject");
  return (
    <input
      className={cx("ui-subject-field", className)}
      style={style}
      aria-label={typeof label === "string" ? label : subject}
      placeholder={typeof placeholder === "string" ? placeholder : subject}
      value={typeof value === "string" ? value : ""}
      onChange={(event) => onChange?.(event.currentTarget.value)}
    />
  );
}
