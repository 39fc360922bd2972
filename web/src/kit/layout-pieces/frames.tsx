import { createContext, useContext, useEffect, useId, useLayoutEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { useWords } from "../../words";
import { Button, IconButton } from "../button";
import { useFileDrop } from "../chat/files";
import { cx } from "../classes";
import { Icon, type IconName } from "../icon";
import { useKeyScope } from "../key-scope";
import type { Picture } from "../pictures/pictures";
import { ShownPicture } from "../pictures/shown-picture";
import { Alert, FoldedContext } from "../text";

type Styled = { className?: string; style?: CSSProperties };

export function Panel({
  title,
  icon,
  actions,
  onHide,
  hideLabel,
  footer,
  children,
  className,
  style,
}: { title: string; icon?: IconName; actions?: ReactNode; onHide?: () => void; hideLabel?: string; footer?: ReactNode; children?: ReactNode } & Styled) {
  const say = useWords();
  const ref = useRef<HTMLElement>(null);
  const titleId = useId();
  const onKeyDown = useKeyScope(ref, { close: onHide ? () => onHide() : undefined });
  return (
    <section ref={ref} className={cx("ui-panel", "ui-own-surface", className)} aria-labelledby={titleId} style={style} onKeyDown={onKeyDown}>
      <header className="ui-panel-header">
        <div className="ui-panel-title">
          {icon ? (
            <span className="ui-panel-mark">
              <Icon name={icon} />
            </span>
          ) : null}
          <h2 id={titleId}>{title}</h2>
        </div>
        <div className="ui-panel-actions">
          {actions}
          {onHide ? <IconButton size="sm" icon="panel-right-close" label={hideLabel ?? say("kit.panel.hide", { title })} onClick={() => onHide()} /> : null}
        </div>
      </header>
      <div className="ui-panel-body">{children}</div>
      {footer !== undefined ? <div className="ui-panel-footer">{footer}</div> : null}
    </section>
  );
}

const visible = (element: HTMLElement | null) => !!element && element.isConnected && element.getClientRects().length > 0;

/** A list beside a reader; on narrow widths the reader takes the place and a back row leads home. */
export function SplitView({
  list,
  reader,
  readerKey,
  label,
  placeholder,
  onBack,
  backLabel,
  folded = false,
  className,
  style,
}: {
  list: ReactNode;
  reader?: ReactNode;
  readerKey?: string | number;
  label?: string;
  placeholder?: ReactNode;
  onBack?: () => void;
  backLabel?: string;
  folded?: boolean;
} & Styled) {
  const say = useWords();
  const listPart = useRef<HTMLDivElement>(null);
  const readerPart = useRef<HTMLElement>(null);
  const remembered = useRef<HTMLElement | null>(null);
  const open = reader !== undefined && reader !== null && reader !== false;
  const wasOpen = useRef(open);

  useLayoutEffect(() => {
    const before = wasOpen.current;
    wasOpen.current = open;
    if (open && (!before || readerKey !== undefined)) {
      const active = document.activeElement as HTMLElement | null;
      const inList = !!active && !!listPart.current?.contains(active);
      if (inList && visible(listPart.current)) return;
      if (readerPart.current && !readerPart.current.contains(active)) readerPart.current.focus({ preventScroll: true });
    } else if (!open && before) {
      const nothing = !document.activeElement || document.activeElement === document.body;
      if (nothing && remembered.current?.isConnected) remembered.current.focus();
    }
  }, [open, readerKey]);

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key !== "Escape" || !open || event.defaultPrevented) return;
    const section = readerPart.current;
    event.preventDefault();
    // Inside the reader the first Escape steps out to its section; from the section or the list it goes back.
    if (section && event.target !== section && section.contains(event.target as Node)) section.focus();
    else onBack?.();
  };
  return (
    <div
      className={cx("ui-split", className)}
      data-open={open ? "" : undefined}
      data-alone={!open && placeholder === undefined ? "" : undefined}
      data-folded={folded ? "" : undefined}
      style={style}
      onKeyDown={onKeyDown}
    >
      <div className="ui-split-list" ref={listPart} onFocus={(event) => (remembered.current = event.target as HTMLElement)}>
        <FoldedContext value={folded}>{list}</FoldedContext>
      </div>
      {open ? (
        <section key={readerKey} ref={readerPart} className="ui-split-reader" tabIndex={-1} aria-label={label}>
          {!folded ? (
            <div className="ui-split-back ui-sticky">
              <Button variant="ghost" size="sm" icon="arrow-left" onClick={() => onBack?.()}>
                {backLabel ?? say("kit.back")}
              </Button>
            </div>
          ) : null}
          {reader}
        </section>
      ) : placeholder !== undefined ? (
        <div className="ui-split-reader ui-split-placeholder">{placeholder}</div>
      ) : null}
    </div>
  );
}

export function Separator({ orientation = "horizontal", decorative = false, className, style }: { orientation?: "horizontal" | "vertical"; decorative?: boolean } & Styled) {
  return (
    <hr
      className={cx("ui-separator", className)}
      data-orientation={orientation}
      aria-hidden={decorative ? true : undefined}
      aria-orientation={!decorative && orientation === "vertical" ? "vertical" : undefined}
      style={style}
    />
  );
}

export function Thumbnail({ picture, alt, size = "md", ratio = 1, className, style }: { picture: Picture | null; alt?: string; size?: "sm" | "md" | "lg"; ratio?: number } & Styled) {
  const r = typeof ratio === "number" && Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  return (
    <span className={cx("ui-thumbnail", className)} data-size={size} style={{ aspectRatio: String(r), ...style }}>
      <ShownPicture picture={picture} alt={alt} className="ui-thumbnail-picture" />
    </span>
  );
}

/** Where a module is still being built: null outside a module view. */
export const UnderConstructionContext = createContext<{ building: boolean; left(label: string): void } | null>(null);

export function UnderConstruction({ label, lines = 2, children, className, style }: { label?: string; lines?: number; children?: ReactNode } & Styled) {
  const say = useWords();
  const construction = useContext(UnderConstructionContext);
  const finished = construction !== null && !construction.building;
  const name = typeof label === "string" ? label : "";
  const told = useRef<string | null>(null);
  useEffect(() => {
    if (!finished || told.current === name) return;
    told.current = name;
    construction.left(name);
  }, [finished, construction, name]);
  if (finished) return null;
  return (
    <div
      className={cx("ui-construction", className)}
      role="status"
      aria-label={name ? say("kit.underConstruction.part", { part: name }) : say("kit.underConstruction")}
      style={{ "--construction-lines": lines, ...style } as CSSProperties}
    >
      {name ? (
        <span className="ui-construction-label" aria-hidden="true">
          {name}
        </span>
      ) : null}
      {children}
    </div>
  );
}


/** A place files can be dropped on; the innermost of nested places takes them. */
export function FileDrop({
  onFiles,
  disabled = false,
  hint,
  children,
  className,
  style,
}: { onFiles?: (files: File[]) => void; disabled?: boolean; hint?: ReactNode; children?: ReactNode } & Styled) {
  const say = useWords();
  const drop = useFileDrop(disabled ? undefined : onFiles, hint ?? say("kit.dropToAttach"));
  return (
    <div
      className={cx("ui-file-drop", className)}
      data-dropping={drop.dropping ? "" : undefined}
      style={style}
      onDragEnter={drop.onDragEnter}
      onDragOver={drop.onDragOver}
      onDragLeave={drop.onDragLeave}
      onDrop={drop.onDrop}
    >
      {children}
      {drop.hint}
    </div>
  );
}

export function RefusedMark({ className, style }: Styled) {
  const say = useWords();
  return (
    <span className={cx("ui-refused-mark", className)} role="img" aria-label={say("kit.notSaved")} style={style}>
      <Icon name="circle-exclamation-point" />
    </span>
  );
}

export function RefusedChange({
  headline,
  reason,
  onRetry,
  onUndo,
  children,
  className,
  style,
}: { headline: ReactNode; reason?: ReactNode; onRetry?: () => void; onUndo?: () => void; children?: ReactNode } & Styled) {
  const say = useWords();
  return (
    <Alert
      tone="danger"
      title={headline}
      className={cx("ui-refused-change", className)}
      style={style}
      action={
        <>
          <Button variant="primary" size="sm" icon="rotate-cw" onClick={() => onRetry?.()}>
            {say("kit.tryAgain")}
          </Button>
          <Button size="sm" icon="undo-2" onClick={() => onUndo?.()}>
            {say("kit.undo")}
          </Button>
          {children}
        </>
      }
    >
      {reason}
    </Alert>
  );
}
