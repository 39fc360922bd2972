import "./tiles.css";
export { StatTile, Table, Tick, Countdown, Timeline, Money, Pagination, type TableColumn, type TableProps, type TimelineEvent, type StatTileProps } from "./tiles";
