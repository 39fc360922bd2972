import "./chat.css";

export { AgentComposer, GrowingText, useReplyBox, ReplyBoxContext, ESCAPE_ARMED_MS, composing, useDraftText, useOwnersRef, useReplyBoxOf, useReplyBoxSource, draftText, DraftTextContext, type DraftText, type ReplyBox, type ReplyBoxSource, type AgentComposerProps } from "./composer";
export { AgentSteps, ChangeSummary, ApprovalCard, stepsOf, type AgentStep, type StepKind, type PlaceKind, type ApprovalChoice } from "./steps";
export { stepLabels, labelsOf, type ConversationLabels, type StepLabels } from "./labels";
export { ChatScroll, ScrollBox, useFollowBottom, useFollowing, FOLLOW_STOP_PX, FOLLOW_RESUME_PX } from "./scroll";
export { Bubbles, BUBBLE_ESTIMATE_PX, READY_FRAMES, type BubbleMessage, type BubblesProps, type EarlierState } from "./bubbles";
export { bubblePlaces, markText, type BubblePlace } from "./bubble-runs";
export { ChatStart, ChatProblem, BackToConversation, type ChatExample } from "./start";
export { useDraftFiles, useFileDrop, type DraftFile, type FileDrop } from "./files";
export { closeOpenMarkdown } from "./close-markdown";
export { pasteTakesFiles, filesOfPaste } from "./paste";
