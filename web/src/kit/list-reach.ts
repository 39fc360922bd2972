import { createContext, type FocusEvent, type KeyboardEvent, type MouseEvent } from "react";

export type RowHandlers = {
  onFocus: (event: FocusEvent<HTMLElement>) => void;
  onClick: (event: MouseEvent<HTMLElement>) => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
};
export type RowProps = { "data-ui-row-id": string; tabIndex: number; "aria-posinset"?: number; "aria-setsize"?: number } & RowHandlers;

export interface ListReach {
  selectedId?: string | null;
  rowProps: (id: string) => RowProps;
  /** "treeitem" once lists nest: an option's content is presentational and may hold no list. */
  rowRole?: "option" | "treeitem";
  /** A list drawn inside one of this list's rows tells it so; gives the untelling function. */
  nest?: () => () => void;
}

/**
 * What a list tells the rows drawn inside it. Shared with the long list, whose rows are the same
 * ListRows, and with dialogs, which start without one; it sits below both lists and overlays.
 */
export const ListContext = createContext<ListReach | null>(null);
