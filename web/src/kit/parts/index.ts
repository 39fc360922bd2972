import "./parts.css";
export { Markdown, type MarkdownProps } from "./markdown";
export { KitParts, KitConversation, KitTurn, type KitPartsProps, type KitConversationProps, type KitTurnRecord } from "./kit-parts";
export type { KitReach, OfferedPart } from "./read";
