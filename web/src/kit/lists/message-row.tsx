import { useRef, type CSSProperties, type ReactNode } from "react";
import { cx } from "../classes";
import { usePresence } from "../presence";
import { SkeletonBar, SkeletonFrame } from "../skeleton";
import { useWords } from "../../words/use-words";
import { useListRow } from "./list";

export interface MessageRowFrameProps {
  id: string;
  title?: ReactNode;
  tooltip?: string;
  when?: ReactNode;
  lines?: ReactNode;
  unread?: boolean;
  avatar?: ReactNode;
  properties?: ReactNode;
  className?: string;
  style?: CSSProperties;
}

/** A row of a conversation or message list: a mark, an avatar, a head and its lines. */
export function MessageRowFrame({ id, title, tooltip, when, lines, unread, avatar, properties, className, style }: MessageRowFrameProps) {
  const word = useWords();
  const row = useListRow(id, "MessageRow");
  const ref = useRef<HTMLDivElement>(null);
  usePresence(ref, String(id));
  const body = (
    <>
      {unread === true && <span className="ui-visually-hidden">{word("kit.list.unread")}</span>}
      <span className="ui-message-row-mark" aria-hidden="true" />
      <span className="ui-message-row-avatar">{avatar}</span>
      <span className="ui-message-row-text">
        <span className="ui-message-row-head">
          <span className="ui-message-row-title">{title}</span>
          {properties !== undefined && <span className="ui-message-row-properties">{properties}</span>}
          {when !== undefined && <span className="ui-message-row-when">{when}</span>}
        </span>
        {lines}
      </span>
    </>
  );
  const common = {
    className: cx("ui-list-row", "ui-message-row", className),
    style,
    title: tooltip,
    "data-marked": unread !== undefined ? "" : undefined,
    "data-unread": unread === true ? "" : undefined,
  };
  if (!row) {
    return (
      <div {...common} inert aria-hidden="true">
        {body}
      </div>
    );
  }
  return (
    <div ref={ref} {...common} role={row.role} aria-selected={row.selected} {...row.props}>
      {body}
    </div>
  );
}

export interface MessageRowProps extends Omit<MessageRowFrameProps, "title" | "tooltip" | "lines"> {
  from: string;
  subject?: ReactNode;
  preview?: ReactNode;
  count?: number;
}

export function MessageRow({ from: given, subject, preview, count, ...frame }: MessageRowProps) {
  const word = useWords();
  const from = typeof given === "string" || typeof given === "number" ? String(given) : "";
  return (
    <MessageRowFrame
      {...frame}
      tooltip={from}
      title={
        <span className="ui-message-row-from">
          <span className="ui-message-row-name">{from}</span>
          {typeof count === "number" && count > 1 && (
            <span className="ui-message-row-count">
              {count}
              <span className="ui-visually-hidden"> {word("kit.list.messages", { count })}</span>
            </span>
          )}
        </span>
      }
      lines={
        <>
          <span className="ui-message-row-subject">{subject}</span>
          <span className="ui-message-row-preview">{preview}</span>
        </>
      }
    />
  );
}

// A row's stand-in while it loads: the head's two bars, then a bar for each line, its width's variant.
function RowSkeleton({ unread = false, lines }: { unread?: boolean; lines: readonly number[] }) {
  return (
    <SkeletonFrame className="ui-list-row ui-message-row" data-marked={unread ? "" : undefined} data-unread={unread ? "" : undefined}>
      <span className="ui-message-row-mark" />
      <span className="ui-message-row-avatar">
        <SkeletonBar width="2em" />
      </span>
      <span className="ui-message-row-text">
        <span className="ui-message-row-head">
          <SkeletonBar vary={0} />
          <SkeletonBar width="3em" />
        </span>
        {lines.map((vary, at) => (
          <SkeletonBar key={at} vary={vary} />
        ))}
      </span>
    </SkeletonFrame>
  );
}

const FRAME_LINES = [2];
const MESSAGE_LINES = [4, 2];
const MessageRowFrameSkeleton = ({ unread }: { unread?: boolean }) => <RowSkeleton unread={unread} lines={FRAME_LINES} />;
const MessageRowSkeleton = ({ unread }: { unread?: boolean }) => <RowSkeleton unread={unread} lines={MESSAGE_LINES} />;
MessageRowFrame.Skeleton = MessageRowFrameSkeleton;
MessageRow.Skeleton = MessageRowSkeleton;
