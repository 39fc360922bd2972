import type { CSSProperties } from "react";
import { useWords } from "../../words/use-words";
import { ApprovalCard } from "../chat";
import { Icon, type IconName } from "../icon";
import { ImagePreview } from "../pictures";
import { Badge } from "../status";

export type FeedbackKind = "bug" | "missing" | "unclear" | "idea";
export type FeedbackState = "sent" | "sending" | "failed" | "kept" | "refused";

export interface FeedbackReport {
  kind: FeedbackKind;
  summary: string;
  details?: string;
  where?: { module?: string; view?: string; layout?: string };
  askedByPerson?: boolean;
  app?: { version?: string; os?: string };
}

export type FeedbackPicture = { src: string | null; failed?: boolean } | null;

const KINDS: readonly FeedbackKind[] = ["bug", "missing", "unclear", "idea"];
const text = (value: unknown) => (typeof value === "string" ? value : "");

/** A feedback report to send or keep; it cannot be sent while its picture is missing. */
export function FeedbackCard({
  report,
  picture,
  onSend,
  onKeep,
  className,
  style,
}: {
  report: FeedbackReport;
  picture?: FeedbackPicture;
  onSend?: () => void;
  onKeep?: () => void;
  className?: string;
  style?: CSSProperties;
}) {
  const say = useWords();
  const given = report !== null && typeof report === "object" ? report : ({} as Partial<FeedbackReport>);
  const kind = KINDS.includes(given.kind as FeedbackKind) ? (given.kind as FeedbackKind) : "bug";
  const where = given.where !== null && typeof given.where === "object" ? given.where : {};
  const module = text(where.module);
  const view = text(where.view);
  const layout = text(where.layout);
  const place = module !== "" && view !== "" ? `${module} › ${view}` : layout !== "" ? say("kit.feedback.layout", { layout }) : "";
  const shown = picture !== null && typeof picture === "object" ? picture : null;
  const failed = shown?.failed === true;
  const src = typeof shown?.src === "string" && shown.src !== "" ? shown.src : null;
  const app = given.app !== null && typeof given.app === "object" ? given.app : {};
  const details = text(given.details);
  return (
    <ApprovalCard
      className={["ui-feedback-card", className].filter(Boolean).join(" ")}
      style={style}
      title={text(given.summary)}
      summary={
        <span className="ui-feedback-meta">
          <Badge>{say(`kit.feedback.kind.${kind}`)}</Badge>
          {place !== "" ? <span>{place}</span> : null}
          <span>{given.askedByPerson === true ? say("kit.feedback.askedByPerson") : say("kit.feedback.noticedByAgent")}</span>
        </span>
      }
      approve={{ label: say("kit.send"), shortcut: "s", disabled: shown !== null && (src === null || failed) }}
      reject={{ label: say("kit.feedback.dontSend"), shortcut: "d" }}
      onApprove={() => onSend?.()}
      onReject={() => onKeep?.()}
    >
      {details.trim() !== "" ? <p className="ui-feedback-details">{details}</p> : null}
      {failed ? (
        <p className="ui-feedback-note">{say("kit.feedback.pictureFailed")}</p>
      ) : shown !== null ? (
        <ImagePreview src={src} alt={say("kit.feedback.pictureAlt")} title={say("kit.feedback.pictureTitle")} />
      ) : null}
      <p className="ui-feedback-note">{say(shown !== null ? "kit.feedback.goesWithPicture" : "kit.feedback.goes", { version: text(app.version), os: text(app.os) })}</p>
    </ApprovalCard>
  );
}

const LINE_ICONS: Record<FeedbackState, IconName> = { sent: "mail", sending: "clock", failed: "clock", kept: "lock", refused: "x" };

/** Where a feedback report stands. */
export function FeedbackLine({ state, summary, className, style }: { state: FeedbackState; summary?: string; className?: string; style?: CSSProperties }) {
  const say = useWords();
  const known: FeedbackState = Object.hasOwn(LINE_ICONS, state) ? state : "sending";
  return (
    <p className={["ui-feedback-line", className].filter(Boolean).join(" ")} data-state={known} style={style}>
      <Icon name={LINE_ICONS[known]} />
      <span>{say(`kit.feedback.line.${known}`)}</span>
      {typeof summary === "string" && summary !== "" ? <span className="ui-feedback-line-summary">{summary}</span> : null}
    </p>
  );
}
