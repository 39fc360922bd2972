import { useId, type CSSProperties, type ReactNode } from "react";
import { cx } from "../classes";

/** What React can draw: texts, numbers and elements (and lists of them); anything else is left out. */
function drawable(node: unknown): ReactNode {
  if (node === null || node === undefined || typeof node === "boolean") return null;
  if (typeof node === "string" || typeof node === "number") return node;
  if (Array.isArray(node)) return node.map(drawable);
  return typeof node === "object" && "$$typeof" in node ? (node as unknown as ReactNode) : null;
}

const present = (node: ReactNode) => node !== undefined && node !== null && node !== false && node !== "";

/** A conversation of messages under its subject. */
export function Thread({ subject, meta, actions, children, className, style }: { subject?: ReactNode; meta?: ReactNode; actions?: ReactNode; children?: ReactNode; className?: string; style?: CSSProperties }) {
  [subject, meta] = [subject, meta].map(drawable);
  return (
    <div className={cx("ui-thread ui-own-surface", className)} style={style}>
      <div className="ui-thread-header">
        <div className="ui-thread-heading">
          <h2 className="ui-thread-subject">{subject}</h2>
          {present(meta) ? <div className="ui-thread-meta">{meta}</div> : null}
        </div>
        {present(actions) ? <div className="ui-thread-actions">{actions}</div> : null}
      </div>
      <div className="ui-thread-messages">{children}</div>
    </div>
  );
}

/** One message of a thread, folded to a line or open with its body. */
export function ThreadMessage({
  from,
  when,
  address,
  to,
  avatar,
  preview,
  open = true,
  unread = false,
  onToggle,
  attachments,
  children,
  className,
  style,
}: {
  from?: ReactNode;
  when?: ReactNode;
  address?: ReactNode;
  to?: ReactNode;
  avatar?: ReactNode;
  preview?: ReactNode;
  open?: boolean;
  unread?: boolean;
  onToggle?: () => void;
  attachments?: ReactNode;
  children?: ReactNode;
  className?: string;
  style?: CSSProperties;
}) {
  const fromId = useId();
  const shown = open !== false;
  [from, when, address, to, avatar, preview] = [from, when, address, to, avatar, preview].map(drawable);
  const head = (
    <>
      {present(avatar) ? <span className="ui-thread-message-avatar">{avatar}</span> : null}
      <span className="ui-thread-message-who">
        <span className="ui-thread-message-from" id={fromId}>
          {from}
        </span>
        {shown && present(address) ? <span className="ui-thread-message-address">{address}</span> : null}
        {shown && present(to) ? <span className="ui-thread-message-to">{to}</span> : null}
        {!shown && present(preview) ? <span className="ui-thread-message-preview">{preview}</span> : null}
      </span>
      {present(when) ? <span className="ui-thread-message-when">{when}</span> : null}
    </>
  );
  return (
    <article className={cx("ui-thread-message", className)} aria-labelledby={fromId} data-open={shown ? "" : undefined} data-unread={unread ? "" : undefined} style={style}>
      {onToggle ? (
        <button type="button" className="ui-thread-message-head" aria-expanded={shown} onClick={() => onToggle()}>
          {head}
        </button>
      ) : (
        <div className="ui-thread-message-head">{head}</div>
      )}
      {shown ? (
        <div className="ui-thread-message-body">
          {children}
          {present(attachments) ? <div className="ui-thread-message-attachments">{attachments}</div> : null}
        </div>
      ) : null}
    </article>
  );
}
