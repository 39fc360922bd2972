import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type RefObject } from "react";
import { Icon } from "../icon";
import { Popup } from "../overlays/popup";
import type { Box } from "../placement";

export interface MoveChoice {
  id: string;
  label: string;
  onSelect: () => void;
}

/** The keys that open a focused row's menu, as the desktop's context-menu keys do. */
export function opensRowMenu(event: KeyboardEvent): boolean {
  if (event.metaKey || event.ctrlKey || event.altKey || event.repeat) return false;
  return event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey);
}

const boxOf = (element: Element): Box => {
  const rect = element.getBoundingClientRect();
  return { top: rect.top, left: rect.left, width: rect.width, height: rect.height };
};

const rowIn = (container: HTMLElement | null, id: string) =>
  Array.from(container?.querySelectorAll<HTMLElement>("[data-ui-row-id]") ?? []).find((row) => row.getAttribute("data-ui-row-id") === id) ?? null;

/**
 * Move menus of the rows of one roving list. A row is an option, whose content is presentational:
 * it may hold no button, so the row itself opens its menu (the context-menu key or Shift+F10) and
 * the handle beside its title answers the pointer only. Focus comes back to the row, wherever the
 * move put it.
 */
export function useMoveMenus(container: RefObject<HTMLElement | null>, choicesOf: (id: string) => MoveChoice[]) {
  const [open, setOpen] = useState<{ id: string; label: string; at: Box } | null>(null);
  const [refocus, setRefocus] = useState<string | null>(null);
  const choices = useRef(choicesOf);
  choices.current = choicesOf;

  useEffect(() => {
    if (refocus === null) return;
    setRefocus(null);
    rowIn(container.current, refocus)?.focus();
  }, [refocus, container]);

  const show = (id: string, label: string, at: Element) => {
    if (choices.current(id).length > 0) setOpen({ id, label, at: boxOf(at) });
  };

  return {
    /** For a keydown that reached the list from a focused row: true when it opened the row's menu. */
    onRowKey(event: KeyboardEvent<HTMLElement>, labelOf: (id: string) => string): boolean {
      const row = event.target instanceof HTMLElement ? event.target : null;
      const id = row?.getAttribute("data-ui-row-id");
      if (!row || !id || !opensRowMenu(event)) return false;
      event.preventDefault();
      show(id, labelOf(id), row);
      return true;
    },
    handle(id: string, label: string) {
      return (
        <span
          className="ui-move-handle ui-button ui-button-ghost ui-button-sm ui-button-icon"
          aria-hidden="true"
          title={label}
          onClick={(event: MouseEvent<HTMLElement>) => {
            event.stopPropagation();
            show(id, label, event.currentTarget);
          }}
        >
          <Icon name="grip-vertical" />
        </span>
      );
    },
    /** The menu, while one is open. */
    menu: open && (
      <Popup
        anchor={open.at}
        role="menu"
        label={open.label}
        options={choices.current(open.id).map(({ id, label }) => ({ id, label }))}
        onClose={(back) => {
          setOpen(null);
          if (back) setRefocus(open.id);
        }}
        onChoose={(choice) => {
          setOpen(null);
          choices.current(open.id).find((each) => each.id === choice)?.onSelect();
          setRefocus(open.id);
        }}
      />
    ),
  };
}
