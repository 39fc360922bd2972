import "./tiles.css";
export { LongList, type LongListProps, type LongListGroup } from "./long-list";
export { Checklist, type ChecklistStep, type ChecklistProps } from "./checklist";
export { StatTile, Table, Tick, Countdown, Timeline, Money, Pagination, type TableColumn, type TableProps, type TimelineEvent, type StatTileProps } from "./tiles";
