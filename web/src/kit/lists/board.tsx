import { useId, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import { cx } from "../classes";
import { useDrag } from "../drag/use-drag";
import { focusKeyOf } from "../focus-keys";
import { useListMotion } from "../motion";
import { useWords } from "../../words/use-words";
import { applyMove, dropTarget, moveChoices, placeCards, type BoardCard, type BoardColumn, type BoardMove, type Placed } from "./board-order";
import { useHeldOrder } from "./held-order";
import { useMoveMenus, type MoveChoice } from "./move-menu";
import { rowsOf, useRovingList } from "./roving";

export type { BoardCard, BoardColumn, BoardMove } from "./board-order";

export interface BoardProps {
  label: string;
  columns: readonly BoardColumn[];
  cards: readonly BoardCard[];
  onMove?: (id: string, to: BoardMove) => unknown;
  onOpen?: (id: string) => void;
  className?: string;
  style?: CSSProperties;
}

const placeOf = (order: readonly Placed[], id: string): BoardMove | null => {
  const card = order.find((each) => each.id === id);
  if (!card) return null;
  return { column: card.column, index: order.filter((each) => each.column === card.column).indexOf(card) };
};

/** Cards in columns, moved by dragging or from each card's move menu. */
export function Board({ label, columns: givenColumns, cards: givenCards, onMove, onOpen, className, style }: BoardProps) {
  const word = useWords();
  const columns = (Array.isArray(givenColumns) ? givenColumns : []).filter(
    (column): column is BoardColumn => column !== null && typeof column === "object" && typeof column.id === "string",
  );
  const cards = (Array.isArray(givenCards) ? givenCards : []).filter(
    (card): card is BoardCard => card !== null && typeof card === "object" && typeof card.id === "string",
  );
  const incoming = placeCards(cards, columns);
  const held = useHeldOrder(incoming, (card) => card.column);
  const [drag, setDrag] = useState<{ id: string; to: BoardMove | null } | null>(null);
  const dragId = useRef<string | null>(null);
  const boardRef = useRef<HTMLElement>(null);

  const order = held.order;
  const shown = drag?.to ? applyMove(order, drag.id, drag.to) : order;
  const byId = new Map(cards.map((card) => [card.id, card]));

  const move = (id: string, to: BoardMove) => {
    if (!onMove) return;
    const from = placeOf(order, id);
    if (from && from.column === to.column && from.index === to.index) return;
    const next = applyMove(order, id, to);
    held.hold(next);
    let result: unknown;
    try {
      result = onMove(id, to);
    } catch {
      held.drop(next);
      return;
    }
    if (result && typeof (result as Promise<unknown>).then === "function") {
      (result as Promise<unknown>).then(undefined, () => held.drop(next));
    }
  };

  const choicesOf = (id: string): MoveChoice[] => {
    const at = placeOf(order, id);
    if (!onMove || !at) return [];
    const inColumn = order.filter((each) => each.column === at.column).length;
    return moveChoices(at.column, at.index, inColumn, columns, (other) => order.filter((each) => each.column === other).length).map((choice) => ({
      id: choice.id,
      label: word(choice.word, { label: choice.label }),
      onSelect: () => move(id, { column: choice.column, index: choice.index }),
    }));
  };
  const menus = useMoveMenus(boardRef, choicesOf);

  const targetAt = (x: number, y: number): BoardMove | null => {
    const lists = Array.from(boardRef.current?.querySelectorAll<HTMLElement>(".ui-board-cards") ?? []);
    return dropTarget(
      lists.map((list) => ({
        id: list.getAttribute("data-column") ?? "",
        box: list.getBoundingClientRect(),
        middles: rowsOf(list)
          .filter((row) => row.getAttribute("data-ui-row-id") !== dragId.current)
          .map((row) => {
            const box = row.getBoundingClientRect();
            return box.top + box.height / 2;
          }),
      })),
      x,
      y,
    );
  };

  const drags = useDrag({
    onPress: (_point, event) => {
      if (!onMove) return false;
      const target = event.target as Element;
      if (target.closest(".ui-move-handle, .ui-popup")) return false;
      const card = target.closest<HTMLElement>(".ui-board-card");
      const id = card?.getAttribute("data-ui-row-id");
      if (!card || !id || !boardRef.current?.contains(card)) return false;
      dragId.current = id;
    },
    onStart: (point) => {
      const id = dragId.current;
      if (id) setDrag({ id, to: targetAt(point.x, point.y) });
    },
    onMove: (point) => {
      const id = dragId.current;
      if (id) setDrag({ id, to: targetAt(point.x, point.y) });
    },
    onDrop: (point) => {
      const id = dragId.current;
      const to = targetAt(point.x, point.y);
      if (id && to) move(id, to);
    },
    onEnd: () => {
      dragId.current = null;
      setDrag(null);
    },
  });

  const stepColumn = (columnId: string, position: number, step: 1 | -1) => {
    const at = columns.findIndex((column) => column.id === columnId);
    for (let index = at + step; index >= 0 && index < columns.length; index += step) {
      const list = Array.from(boardRef.current?.querySelectorAll<HTMLElement>(".ui-board-cards") ?? []).find(
        (each) => each.getAttribute("data-column") === columns[index].id,
      );
      const rows = rowsOf(list ?? null);
      if (rows.length > 0) {
        rows[Math.min(position, rows.length - 1)].focus();
        return;
      }
    }
  };

  return (
    <section
      ref={boardRef}
      className={cx("ui-board", className)}
      style={style}
      aria-label={label}
      data-dragging={drag?.to ? "" : undefined}
      onPointerDown={drags.onPointerDown}
    >
      <div className="ui-board-columns">
        {columns.map((column) => {
          const inColumn = shown.filter((card) => card.column === column.id);
          return (
            <BoardColumnView
              key={column.id}
              column={column}
              cards={inColumn.map((placed) => byId.get(placed.id)).filter((card): card is BoardCard => card !== undefined)}
              draggingId={drag?.to ? drag.id : null}
              onOpen={onOpen}
              menus={onMove ? menus : undefined}
              moveLabel={(card) => word("kit.move.handle", { title: card.title ?? "" })}
              countLabel={(count) => word("kit.board.cards", { count })}
              onSideKey={(position, step) => stepColumn(column.id, position, step)}
            />
          );
        })}
      </div>
      {menus.menu}
    </section>
  );
}

function BoardColumnView({
  column,
  cards,
  draggingId,
  onOpen,
  menus,
  moveLabel,
  countLabel,
  onSideKey,
}: {
  column: BoardColumn;
  cards: BoardCard[];
  draggingId: string | null;
  onOpen?: (id: string) => void;
  menus?: ReturnType<typeof useMoveMenus>;
  moveLabel: (card: BoardCard) => string;
  countLabel: (count: number) => string;
  onSideKey: (position: number, step: 1 | -1) => void;
}) {
  const list = useRef<HTMLDivElement>(null);
  const base = useId();
  const roving = useRovingList({ container: list, onOpen: onOpen ? (id) => onOpen(id) : undefined });
  useListMotion(list, ":scope > [data-ui-row-id]", draggingId === null);
  const headId = `${base}-head`;
  const labelId = `${base}-label`;
  return (
    <section className="ui-board-column" aria-labelledby={headId}>
      <header className="ui-board-column-head" id={headId}>
        <span className="ui-board-column-label" id={labelId}>
          {column.label}
        </span>{" "}
        <span className="ui-board-column-count">
          <span aria-hidden="true">{cards.length}</span>
          <span className="ui-visually-hidden">{countLabel(cards.length)}</span>
        </span>
      </header>
      <div ref={list} className="ui-board-cards" role="listbox" aria-labelledby={labelId} tabIndex={-1} data-column={column.id} data-ui-settled="" {...roving.containerProps}>
        {cards.map((card, p) => {
          const props = roving.rowProps(card.id);
          const keyDown = (event: KeyboardEvent<HTMLElement>) => {
            if (menus?.onRowKey(event, () => moveLabel(card))) return;
            props.onKeyDown(event);
            if (event.defaultPrevented || event.target !== event.currentTarget) return;
            const key = focusKeyOf(event, ["board.left", "board.right"]);
            if (!key) return;
            event.preventDefault();
            onSideKey(p, key === "board.left" ? -1 : 1);
          };
          return (
            <div
              key={card.id}
              className={cx("ui-board-card", onOpen && "ui-board-card-opens", draggingId === card.id && "ui-board-card-moving")}
              role="option"
              aria-selected={false}
              aria-keyshortcuts={menus ? "Shift+F10" : undefined}
              {...props}
              onKeyDown={keyDown}
            >
              <span className="ui-board-card-head">
                <span className="ui-board-card-title">{card.title}</span>
                {menus?.handle(card.id, moveLabel(card))}
              </span>
              {card.description && <span className="ui-board-card-description">{card.description}</span>}
              {card.meta && <span className="ui-board-card-meta">{card.meta}</span>}
            </div>
          );
        })}
      </div>
    </section>
  );
}
