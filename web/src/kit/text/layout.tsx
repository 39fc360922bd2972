import { createContext, useContext, useId, type CSSProperties, type ElementType, type ReactNode } from "react";
import { useWords } from "../../words";
import { Button, IconButton } from "../button";
import { cx } from "../classes";
import { Icon, type IconName } from "../icon";
import { Menu } from "../overlays";
import { ShownPicture } from "../pictures/shown-picture";
import type { Picture } from "../pictures/pictures";
import { SkeletonBar, SkeletonFrame, withSkeleton } from "../skeleton";
import type { MotifName } from "./tokens";

type Styled = { className?: string; style?: CSSProperties };
type Size = "xs" | "sm" | "md" | "lg" | "xl" | "2xl" | "display" | "reading";
type Weight = "regular" | "medium" | "semibold";

/** The spacing class of a gap: a point is written as a hyphen, so 0.5 gives `ui-gap-0-5`. */
export const gapClass = (gap: number | string) => `ui-gap-${String(gap).replace(".", "-")}`;

function TextBase({
  children,
  as = "span",
  size = "md",
  weight,
  tone,
  tabular = false,
  truncate = false,
  className,
  style,
}: { children?: ReactNode; as?: ElementType; size?: Size; weight?: Weight; tone?: string; tabular?: boolean; truncate?: boolean } & Styled) {
  const Tag = as;
  const chosen = weight ?? (size === "display" ? "semibold" : "regular");
  return (
    <Tag className={cx("ui-text", `ui-text-${size}`, `ui-weight-${chosen}`, tabular && "ui-tabular", truncate && "ui-truncate", className)} data-tone={tone} style={style}>
      {children}
    </Tag>
  );
}

function TextSkeleton({ label, count = 1, size = "md" }: { label?: string; count?: number; size?: Size }) {
  const lines = Math.max(1, Math.floor(Number.isFinite(count) ? count : 1));
  return (
    <SkeletonFrame label={label} className={cx("ui-text", `ui-text-${size}`, "ui-skeleton-lines")}>
      {Array.from({ length: lines }, (_, at) => (
        <span key={at} className="ui-skeleton-line">
          <SkeletonBar width={lines > 1 && at === lines - 1 ? "60%" : "100%"} />
        </span>
      ))}
    </SkeletonFrame>
  );
}

export const Text = withSkeleton(TextBase, TextSkeleton);

export function Stack({
  children,
  direction = "vertical",
  gap = 2,
  align = "stretch",
  justify = "start",
  wrap = false,
  grow = false,
  className,
  style,
}: {
  children?: ReactNode;
  direction?: "vertical" | "horizontal";
  gap?: number;
  align?: "stretch" | "start" | "center" | "end";
  justify?: "start" | "center" | "end" | "between";
  wrap?: boolean;
  grow?: boolean;
} & Styled) {
  return (
    <div
      className={cx(
        "ui-stack",
        `ui-stack-${direction}`,
        direction === "horizontal" && "ui-side-by-side",
        gapClass(gap),
        `ui-align-${align}`,
        `ui-justify-${justify}`,
        wrap && "ui-wrap",
        grow && "ui-grow",
        className,
      )}
      style={style}
    >
      {children}
    </div>
  );
}

export function Grid({
  children,
  columns = "auto",
  gap = 3,
  align = "start",
  className,
  style,
}: { children?: ReactNode; columns?: "auto" | 1 | 2 | 3 | 4; gap?: number; align?: "stretch" | "start" | "center" | "end" } & Styled) {
  return (
    <div className={cx("ui-grid", "ui-side-by-side", `ui-columns-${columns}`, gapClass(gap), `ui-align-${align}`, className)} style={style}>
      {children}
    </div>
  );
}

interface HeadingProps extends Styled {
  title?: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  titleId?: string;
}

function Heading({ level, title, description, actions, titleId, className, style }: HeadingProps & { level: 1 | 2 }) {
  const Title = level === 1 ? "h1" : "h2";
  return (
    <header className={cx("ui-heading", level === 1 ? "ui-page-header" : "ui-section-header", className)} style={style}>
      {title !== undefined || description !== undefined ? (
        <div className="ui-heading-text">
          {title !== undefined ? (
            <Title className="ui-heading-title" id={titleId}>
              {title}
            </Title>
          ) : null}
          {description !== undefined ? <p className="ui-heading-description">{description}</p> : null}
        </div>
      ) : null}
      {actions !== undefined ? <div className="ui-heading-actions">{actions}</div> : null}
    </header>
  );
}

function HeadingSkeleton({ level, label, description = false, actions = false }: { level: 1 | 2; label?: string; description?: boolean; actions?: boolean }) {
  return (
    <SkeletonFrame label={label} as="header" className={cx("ui-heading", level === 1 ? "ui-page-header" : "ui-section-header")}>
      <div className="ui-heading-text">
        <SkeletonBar width="8em" />
        {description ? <SkeletonBar width="20em" /> : null}
      </div>
      {actions ? (
        <div className="ui-heading-actions">
          <SkeletonBar width="6em" />
        </div>
      ) : null}
    </SkeletonFrame>
  );
}

export const PageHeader = withSkeleton((props: HeadingProps) => <Heading level={1} {...props} />, (props: { label?: string; description?: boolean; actions?: boolean }) => <HeadingSkeleton level={1} {...props} />);
export const SectionHeader = withSkeleton((props: HeadingProps) => <Heading level={2} {...props} />, (props: { label?: string; description?: boolean; actions?: boolean }) => <HeadingSkeleton level={2} {...props} />);

function PageBase({ children, wide = false, className, style }: { children?: ReactNode; wide?: boolean } & Styled) {
  return (
    <div className={cx("ui-page", className)} data-wide={wide ? "true" : undefined} style={style}>
      {children}
    </div>
  );
}

function PageSkeleton({ label, children }: { label?: string; children?: ReactNode }) {
  return (
    <SkeletonFrame label={label} className="ui-page">
      {children ?? (
        <>
          <HeadingSkeleton level={1} description />
          <TextSkeleton count={4} />
        </>
      )}
    </SkeletonFrame>
  );
}

export const Page = withSkeleton(PageBase, PageSkeleton);

export function AspectRatio({ ratio, children, className, style }: { ratio?: number; children?: ReactNode } & Styled) {
  const r = typeof ratio === "number" && Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  return (
    <div className={cx("ui-aspect-ratio", className)} style={{ aspectRatio: String(r), ...style }}>
      {children}
    </div>
  );
}

export function Card({
  children,
  title,
  description,
  actions,
  flush = false,
  picture,
  alt = "",
  ratio = 16 / 9,
  className,
  style,
}: { children?: ReactNode; title?: ReactNode; description?: ReactNode; actions?: ReactNode; flush?: boolean; picture?: Picture | null; alt?: string; ratio?: number } & Styled) {
  const titleId = useId();
  const headed = title !== undefined || description !== undefined || actions !== undefined;
  return (
    <section
      className={cx("ui-card", className)}
      aria-labelledby={title !== undefined ? titleId : undefined}
      data-flush={flush ? "true" : undefined}
      data-picture={picture ? "" : undefined}
      style={style}
    >
      {picture ? (
        <AspectRatio className="ui-card-picture" ratio={ratio}>
          <ShownPicture picture={picture} alt={alt} />
        </AspectRatio>
      ) : null}
      {headed ? <Heading level={2} title={title} description={description} actions={actions} titleId={title !== undefined ? titleId : undefined} /> : null}
      {children}
    </section>
  );
}

const ALERT_ICONS: Record<string, IconName> = {
  neutral: "info",
  success: "circle-check",
  warning: "triangle-exclamation-point",
  danger: "circle-exclamation-point",
};

export function Alert({
  tone = "neutral",
  title,
  children,
  action,
  className,
  style,
}: { tone?: "neutral" | "success" | "warning" | "danger"; title?: ReactNode; children?: ReactNode; action?: ReactNode } & Styled) {
  const known = tone in ALERT_ICONS ? tone : "neutral";
  return (
    <div className={cx("ui-alert", className)} data-tone={known} role={known === "warning" || known === "danger" ? "alert" : "status"} style={style}>
      <Icon name={ALERT_ICONS[known]} className="ui-alert-icon" />
      <div className="ui-alert-words">
        {title !== undefined ? <p className="ui-alert-title">{title}</p> : null}
        {children !== undefined ? <div className="ui-alert-text">{children}</div> : null}
      </div>
      {action !== undefined ? <div className="ui-alert-actions">{action}</div> : null}
    </div>
  );
}

const day = (c: number, r: number) => ({ cx: 33 + 7.5 * c, cy: 33 + 8 * r });

function MotifShapes({ name }: { name: MotifName }) {
  if (name === "nothing-left") {
    return (
      <>
        <path className="ui-motif-fill" d="M10 56 Q 30 36 52 56 Z" />
        <path className="ui-motif-fill" d="M40 56 Q 64 40 86 56 Z" />
        <path className="ui-motif-line" d="M10 56 Q 30 36 52 56 M40 56 Q 64 40 86 56 M6 56 H90" />
        <path className="ui-motif-band" d="M66 11 a11 11 0 1 0 10 17 a9 9 0 0 1 -10 -17 Z" />
        <path className="ui-motif-line" d="M28 16 v5 M25.5 18.5 h5 M44 27 v3 M42.5 28.5 h3 M84 34 v3 M82.5 35.5 h3" />
        <path className="ui-motif-line ui-motif-faint" d="M30 63 H44 M54 63 H66" />
      </>
    );
  }
  if (name === "mailbox") {
    const outline = "M26 42 V27 a12 12 0 0 1 12 -12 H58 a12 12 0 0 1 12 12 V42 Z";
    return (
      <>
        <path className="ui-motif-fill" d={outline} />
        <path className="ui-motif-line" d={`${outline} M38 15 a12 12 0 0 1 12 12 V42`} />
        <path className="ui-motif-line" d="M46 42 V62 M50 42 V62 M18 62 H78" />
        <path className="ui-motif-line" d="M70 36 H82" />
        <rect className="ui-motif-accent" x={80} y={32} width={6} height={8} rx={1.5} />
        <path className="ui-motif-line ui-motif-faint" d="M56 26 H63" />
      </>
    );
  }
  return (
    <>
      <rect className="ui-motif-fill" x={24} y={14} width={48} height={48} rx={5} />
      <path className="ui-motif-band" d="M24 26 V19 a5 5 0 0 1 5 -5 H67 a5 5 0 0 1 5 5 V26 Z" />
      <rect className="ui-motif-line" x={24} y={14} width={48} height={48} rx={5} />
      <path className="ui-motif-line" d="M36 9 V18 M60 9 V18" />
      {Array.from({ length: 15 }, (_, at) => {
        const r = Math.floor(at / 5);
        const c = at % 5;
        return <circle key={at} className={at === 7 ? "ui-motif-accent" : "ui-motif-day"} {...day(c, r)} r={1.6} />;
      })}
    </>
  );
}

/** A small drawing for blank states. */
export function Motif({ name, label, className, style }: { name: MotifName; label?: string } & Styled) {
  const known: MotifName = name === "mailbox" || name === "calendar" ? name : "nothing-left";
  return (
    <svg className={cx("ui-motif", className)} viewBox="0 0 96 72" role={label ? "img" : "presentation"} aria-label={label} style={style}>
      <MotifShapes name={known} />
    </svg>
  );
}

export function EmptyState({
  title,
  description,
  icon,
  motif,
  action,
  className,
  style,
}: { title?: ReactNode; description?: ReactNode; icon?: IconName; motif?: MotifName; action?: ReactNode } & Styled) {
  return (
    <div className={cx("ui-empty-state", className)} style={style}>
      {motif ? <Motif name={motif} className="ui-empty-state-motif" /> : null}
      {icon ? <Icon name={icon} className="ui-empty-state-icon" /> : null}
      {title !== undefined ? <p className="ui-empty-state-title">{title}</p> : null}
      {description !== undefined ? (
        <Text as="p" tone="muted">
          {description}
        </Text>
      ) : null}
      {action}
    </div>
  );
}

export function ErrorCard({ title, message, detail, action, className, style }: { title?: ReactNode; message?: ReactNode; detail?: string; action?: ReactNode } & Styled) {
  return (
    <div className={cx("ui-card", "ui-error-card", className)} role="alert" style={style}>
      <Heading
        level={2}
        title={
          <>
            <Icon name="circle-exclamation-point" className="ui-error-card-icon" />
            {title}
          </>
        }
      />
      {message !== undefined ? (
        <Text as="p" tone="muted">
          {message}
        </Text>
      ) : null}
      {detail ? <pre className="ui-code-block">{detail}</pre> : null}
      {action !== undefined ? <div className="ui-card-footer">{action}</div> : null}
    </div>
  );
}

export interface Place {
  id: string;
  label: ReactNode;
}

/** Where the person is; more than four places fold the middle ones into a menu. */
export function Breadcrumb({ items, onOpen, label, className, style }: { items: Place[]; onOpen?: (id: string) => void; label?: string } & Styled) {
  const say = useWords();
  const places = Array.isArray(items) ? items.filter((item) => item && typeof item === "object") : [];
  const folded = places.length > 4 ? places.slice(1, -2) : [];
  const shown = places.length > 4 ? [places[0], null, ...places.slice(-2)] : places;
  const open = (id: string) => onOpen?.(id);
  return (
    <nav className={cx("ui-breadcrumb", className)} aria-label={label ?? say("kit.breadcrumb.label")} style={style}>
      <ol className="ui-breadcrumb-list">
        {shown.map((place, at) => {
          const last = at === shown.length - 1;
          if (place === null) {
            return (
              <li key="folded" className="ui-breadcrumb-place">
                <Menu
                  label={say("kit.breadcrumb.more")}
                  icon="ellipsis"
                  iconOnly
                  size="sm"
                  items={folded.map((item) => ({ id: item.id, label: item.label, onSelect: () => open(item.id) }))}
                />
                <Icon name="chevron-right" className="ui-breadcrumb-between" />
              </li>
            );
          }
          return (
            <li key={place.id ?? at} className="ui-breadcrumb-place">
              {last ? (
                <span className="ui-breadcrumb-here" aria-current="page">
                  {place.label}
                </span>
              ) : (
                <>
                  <Button variant="ghost" size="sm" onClick={() => open(place.id)}>
                    <span className="ui-breadcrumb-name">{place.label}</span>
                  </Button>
                  <Icon name="chevron-right" className="ui-breadcrumb-between" />
                </>
              )}
            </li>
          );
        })}
      </ol>
    </nav>
  );
}

export const FoldedContext = createContext(false);
export const useFolded = () => useContext(FoldedContext);

export function FoldButton({ folded, onFold, alert = false, className, style }: { folded: boolean; onFold?: (folded: boolean) => void; alert?: boolean } & Styled) {
  const say = useWords();
  const alerting = folded && alert;
  return (
    <span className={cx("ui-fold", className)} data-alert={alerting ? "" : undefined} style={style}>
      <IconButton size="sm" icon={folded ? "panel-left-open" : "panel-left-close"} pressed={folded} label={say(alerting ? "kit.fold.alert" : "kit.fold")} onClick={() => onFold?.(!folded)} />
    </span>
  );
}
