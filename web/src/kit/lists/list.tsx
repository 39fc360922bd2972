import {
  useContext,
  useEffect,
  useImperativeHandle,
  useRef,
  useState,
  type CSSProperties,
  type ReactNode,
  type Ref,
} from "react";
import { cx } from "../classes";
import { useViewWatch } from "../contexts";
import { ListContext } from "../list-reach";
import { useListMotion } from "../motion";
import { usePresence } from "../presence";
import { ListRowSkeleton, ListSkeleton } from "./skeletons";
import { useRovingList } from "./roving";

export interface ListHandle {
  focus(id?: string): void;
  row(id: string): HTMLElement | null;
}

export interface ListProps {
  ref?: Ref<ListHandle>;
  label: string;
  variant?: "rows" | "nav";
  children?: ReactNode;
  selectedId?: string | null;
  onSelect?: (id: string) => void;
  onOpen?: (id: string, row: HTMLElement) => void;
  shortcuts?: Record<string, (id: string) => void>;
  className?: string;
  style?: CSSProperties;
}

/** A keyboard-driven list of rows with one tab stop. */
export function List({ ref, label, variant = "rows", children, selectedId, onSelect, onOpen, shortcuts, className, style }: ListProps) {
  const element = useRef<HTMLDivElement>(null);
  const roving = useRovingList({ container: element, onSelect, onOpen, shortcuts });
  useImperativeHandle(ref, () => ({ focus: (id) => roving.focusRow(id), row: (id) => roving.rowElement(id) }), [roving]);
  useListMotion(element, ":scope > [data-ui-row-id]");
  // Lists inside rows make a tree: the outer list, its rows and the inner ones as groups of items.
  const outer = useContext(ListContext);
  const [inner, setInner] = useState(0);
  const outerNest = outer?.nest;
  useEffect(() => outerNest?.(), [outerNest]);
  const [nest] = useState(() => () => {
    setInner((count) => count + 1);
    return () => setInner((count) => count - 1);
  });
  const inTree = outer !== null || inner > 0;
  return (
    <div
      ref={element}
      className={cx("ui-list", "ui-reaches-edge", variant === "nav" && "ui-list-nav", className)}
      style={style}
      role={outer !== null ? "group" : inner > 0 ? "tree" : "listbox"}
      aria-label={label}
      tabIndex={-1}
      data-ui-settled=""
      {...roving.containerProps}
    >
      <ListContext.Provider value={{ selectedId, rowProps: roving.rowProps, rowRole: inTree ? "treeitem" : "option", nest }}>{children}</ListContext.Provider>
    </div>
  );
}

/** The row's list props, or null (reported once) when the row is drawn outside a list. */
export function useListRow(id: string, component: string) {
  const list = useContext(ListContext);
  const watch = useViewWatch();
  const outside = list === null;
  useEffect(() => {
    if (outside) watch?.problem("warn", `${component} must be inside a List`);
  }, [outside, watch, component]);
  if (!list) return null;
  return { props: list.rowProps(id), selected: list.selectedId === id, role: list.rowRole ?? "option" };
}

export interface ListRowProps {
  id: string;
  title?: ReactNode;
  content?: ReactNode;
  description?: ReactNode;
  leading?: ReactNode;
  properties?: ReactNode;
  stack?: "auto" | "always";
  /** A row that is ticked or not (a step of a checklist). */
  checked?: boolean;
  className?: string;
  style?: CSSProperties;
}

export function ListRow({ id, title, content, description, leading, properties, stack = "auto", checked, className, style }: ListRowProps) {
  const row = useListRow(id, "ListRow");
  const ref = useRef<HTMLDivElement>(null);
  usePresence(ref, String(id));
  const body = (
    <>
      {leading !== undefined && <span className="ui-list-row-leading">{leading}</span>}
      <div className="ui-list-row-text">
        <div className="ui-list-row-lines">
          {content !== undefined ? <div className="ui-list-row-content">{content}</div> : <span className="ui-list-row-title">{title}</span>}
          {description !== undefined && <span className="ui-list-row-description">{description}</span>}
        </div>
      </div>
      {properties !== undefined && <span className="ui-list-row-properties">{properties}</span>}
    </>
  );
  if (!row) {
    // Drawn but inert: the misuse is reported to the view instead of breaking it.
    return (
      <div className={cx("ui-list-row", className)} style={style} data-stack={stack} inert aria-hidden="true">
        {body}
      </div>
    );
  }
  return (
    <div ref={ref} className={cx("ui-list-row", className)} style={style} data-stack={stack} role={row.role} aria-selected={row.selected} aria-checked={checked} {...row.props}>
      {body}
    </div>
  );
}

List.Skeleton = ListSkeleton;
ListRow.Skeleton = ListRowSkeleton;
