import { useRef, useState, type CSSProperties } from "react";
import { useWords } from "../../words";
import { startOfDay } from "../calendar/dates";
import { cx } from "../classes";
import { useDrag } from "../drag/use-drag";
import { comingDay } from "../format";
import { List, ListRow } from "../lists/list";
import { useHeldOrder } from "../lists/held-order";
import { useMoveMenus } from "../lists/move-menu";
import { rowsOf } from "../lists/roving";
import { ProgressBar } from "../status/status";
import { readDate, Tick } from "./tiles";

export interface ChecklistStep {
  id: string;
  title: string;
  done: boolean;
  due?: Date | string;
}

export interface ChecklistProps {
  label: string;
  steps: readonly ChecklistStep[];
  onCheck?: (id: string, done: boolean) => void;
  onMove?: (id: string, index: number) => Promise<unknown> | unknown;
  labelHidden?: boolean;
  now?: Date;
  className?: string;
  style?: CSSProperties;
}

function moved<T extends { id: string }>(order: readonly T[], id: string, index: number): T[] {
  const item = order.find((each) => each.id === id);
  if (!item) return [...order];
  const rest = order.filter((each) => each.id !== id);
  const at = Math.max(0, Math.min(rest.length, index));
  return [...rest.slice(0, at), item, ...rest.slice(at)];
}

/** Steps to tick with a count; moved from each step's menu or by dragging, the new order held until saved. */
export function Checklist({ label, steps, onCheck, onMove, labelHidden = false, now, className, style }: ChecklistProps) {
  const word = useWords();
  const today = startOfDay(now instanceof Date && !Number.isNaN(now.getTime()) ? now : new Date());
  const incoming = (Array.isArray(steps) ? steps : []).filter(
    (step): step is ChecklistStep => !!step && typeof step === "object" && (typeof step.id === "string" || typeof step.id === "number"),
  ).map((step) => ({ ...step, id: String(step.id) }));
  const held = useHeldOrder(incoming, () => "");
  const [drag, setDrag] = useState<{ id: string; index: number } | null>(null);
  const dragId = useRef<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const order = held.order;
  const shown = drag ? moved(order, drag.id, drag.index) : order;
  const doneCount = order.filter((step) => step.done === true).length;
  const countText = word("kit.checklist.progress", { done: doneCount, count: order.length });

  const move = (id: string, index: number) => {
    if (!onMove) return;
    const from = order.findIndex((step) => step.id === id);
    if (from < 0 || from === index) return;
    const next = moved(order, id, index);
    held.hold(next);
    let result: unknown;
    try {
      result = onMove(id, index);
    } catch {
      held.drop(next);
      return;
    }
    if (result && typeof (result as Promise<unknown>).then === "function") {
      (result as Promise<unknown>).then(
        () => held.drop(next),
        () => held.drop(next),
      );
    } else held.drop(next);
  };

  const indexAt = (y: number) => {
    const rows = rowsOf(listRef.current?.querySelector<HTMLElement>(".ui-list") ?? null).filter(
      (row) => row.getAttribute("data-ui-row-id") !== dragId.current,
    );
    const at = rows.findIndex((row) => {
      const box = row.getBoundingClientRect();
      return box.top + box.height / 2 > y;
    });
    return at < 0 ? rows.length : at;
  };

  const drags = useDrag({
    onPress: (_point, event) => {
      if (!onMove) return false;
      const target = event.target as Element;
      if (target.closest(".ui-move-handle, .ui-tick, .ui-popup")) return false;
      const row = target.closest<HTMLElement>(".ui-checklist-step");
      const id = row?.getAttribute("data-ui-row-id");
      if (!row || !id) return false;
      dragId.current = id;
    },
    onMove: (point) => {
      if (dragId.current) setDrag({ id: dragId.current, index: indexAt(point.y) });
    },
    onDrop: (point) => {
      if (dragId.current) move(dragId.current, indexAt(point.y));
    },
    onEnd: () => {
      dragId.current = null;
      setDrag(null);
    },
  });

  const menuOf = (id: string, at: number) => {
    const last = order.length - 1;
    const items: { id: string; label: string; onSelect: () => void }[] = [];
    if (at > 0) items.push({ id: "top", label: word("kit.move.top"), onSelect: () => move(id, 0) });
    if (at > 0) items.push({ id: "up", label: word("kit.move.up"), onSelect: () => move(id, at - 1) });
    if (at < last) items.push({ id: "down", label: word("kit.move.down"), onSelect: () => move(id, at + 1) });
    if (at < last) items.push({ id: "bottom", label: word("kit.move.bottom"), onSelect: () => move(id, last) });
    return items;
  };

  const byId = new Map(order.map((step) => [step.id, step]));
  const titleOf = (step: ChecklistStep | undefined) => (typeof step?.title === "string" || typeof step?.title === "number" ? String(step.title) : "");
  const menus = useMoveMenus(listRef, (id) => (onMove ? menuOf(id, order.findIndex((each) => each.id === id)) : []));
  return (
    <section className={cx("ui-checklist ui-reaches-edge", className)} style={style} aria-label={label} data-dragging={drag ? "" : undefined}>
      <header className="ui-checklist-head">
        <span className={cx("ui-checklist-label", labelHidden && "ui-visually-hidden")}>{label}</span>
        <span className="ui-checklist-count ui-tabular">{countText}</span>
      </header>
      <ProgressBar className="ui-checklist-progress" label={label} labelHidden value={doneCount} max={Math.max(1, order.length)} valueText={countText} />
      <div ref={listRef} onPointerDown={drags.onPointerDown} onKeyDown={onMove ? (event) => menus.onRowKey(event, (id) => word("kit.move.handle", { title: titleOf(byId.get(id)) })) : undefined}>
        <List label={label} onSelect={onCheck ? (id) => onCheck(id, !(byId.get(id)?.done === true)) : undefined}>
          {shown.map((step) => {
            const title = titleOf(step);
            const done = step.done === true;
            const due = readDate(step.due);
            const overdue = !done && due !== undefined && startOfDay(due).getTime() < today.getTime();
            const movable = onMove !== undefined && order.length > 1;
            return (
              <ListRow
                key={step.id}
                id={step.id}
                className={cx("ui-checklist-step", done && "ui-checklist-step-done", drag?.id === step.id && "ui-checklist-step-moving")}
                checked={done}
                // The row is the option that ticks (a click, Space); an option holds no button.
                leading={
                  <span aria-hidden="true">
                    <Tick done={done} label={word(done ? "kit.checklist.isDone" : "kit.checklist.isNotDone", { title })} />
                  </span>
                }
                title={title}
                properties={
                  due || movable ? (
                    <>
                      {due && (
                        <span className="ui-checklist-due" data-overdue={overdue ? "" : undefined}>
                          {comingDay(due, today)}
                          {overdue && <span className="ui-visually-hidden"> {word("kit.checklist.overdue")}</span>}
                        </span>
                      )}
                      {movable && menus.handle(step.id, word("kit.move.handle", { title }))}
                    </>
                  ) : undefined
                }
              />
            );
          })}
        </List>
        {menus.menu}
      </div>
    </section>
  );
}
