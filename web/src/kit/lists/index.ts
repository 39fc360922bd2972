import "./lists.css";
export { useRovingList, rowsOf, pageRows, type RovingOrder, type RovingOptions } from "./roving";
export { rankByLabel, labelScore, groupRanked } from "./rank";
export { CommandList, type CommandItem, type CommandListProps } from "./command-list";
export { ChoiceList, type Choice } from "./choice-list";
export { List, ListRow, useListRow, type ListHandle, type ListProps, type ListRowProps } from "./list";
export { Board, type BoardCard, type BoardColumn, type BoardMove, type BoardProps } from "./board";
export { applyMove, moveChoices, dropTarget } from "./board-order";
