import "./parts.css";
export { Markdown } from "./markdown-parts";
export type { MarkdownProps } from "./markdown";
export { KitParts, type KitPartsProps } from "./kit-parts";
export { KitConversation, KitTurn, type KitConversationProps, type KitTurnRecord } from "./conversation";
export type { KitReach, OfferedPart } from "./read";
