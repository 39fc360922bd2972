import "./conversation.css";

export { Chat, FloatingChat, messageOf, type ChatProps, type WaitingMessage, type EarlierEntry } from "./chat";
export { ChatTurnItem, ChatMessage, AttachedFile, PointedThing, type Turn, type TurnAttachment } from "./turn";
export { ModelMenu, type ModelEntry } from "./model-menu";
export { FeedbackCard, FeedbackLine, type FeedbackReport, type FeedbackPicture, type FeedbackState, type FeedbackKind } from "./feedback";
