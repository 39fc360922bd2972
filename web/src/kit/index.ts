export { cx } from "./classes";
export { Icon, ICON_NAMES, isIconName, type IconName } from "./icon";
export { FOCUS_KEYS, focusKeyOf, type FocusKey } from "./focus-keys";
export { useKeyScope, type KeyScopeOptions } from "./key-scope";
export { ViewWatchContext, CommandContext, useCommands, type ViewWatch, type CommandReach } from "./contexts";
export { usePresence, afterAnimations } from "./presence";
export { useListMotion, useChangeCount, motionOf } from "./motion";
export { Tooltip, HoverCard } from "./tooltip";
export { Button, IconButton, ButtonGroup, AttachButton, Kbd } from "./button";
export { Spinner } from "./spinner";
export { withSkeleton, SkeletonFrame, SkeletonBar, SkeletonRepeat, SkeletonPlace } from "./skeleton";
export { useAsked, useOnChange } from "./hooks";
export { placeBubble, placePopup } from "./placement";
export * from "./overlays";
// Only the names module code may import; the families' helpers stay in their folders.
export {
  List,
  ListRow,
  MessageRow,
  MessageRowFrame,
  EarlierConversations,
  ChoiceList,
  CommandList,
  rankByLabel,
  Board,
  type CommandItem,
  type Choice,
  type BoardCard,
  type BoardColumn,
  type BoardMove,
} from "./lists";
export {
  TextField,
  NumberField,
  DateField,
  TimeField,
  TextAreaField,
  SelectField,
  Combobox,
  ScaleField,
  Checkbox,
  RadioGroup,
  Slider,
  Toggle,
  Form,
  CellInput,
  AddRow,
  type SelectOption,
  type SelectGroup,
} from "./fields";
export { PhotoGrid, BeforeNow, ImagePreview, usePicture, usePictureUrls, pictureOf, base64Bytes, pictureUrl, type Photo, type Picture, type PhotoGroup } from "./pictures";
export * from "./qr";
export * from "./sky";
export * from "./text";
export * from "./status";
export * from "./layout-pieces";
export {
  AgentComposer,
  useReplyBox,
  AgentSteps,
  stepLabels,
  ChangeSummary,
  ApprovalCard,
  ChatScroll,
  Bubbles,
  ChatStart,
  ChatProblem,
  BackToConversation,
  useDraftFiles,
  type ReplyBox,
  type AgentStep,
  type BubbleMessage,
  type ConversationLabels,
} from "./chat";
export * from "./parts";
export { SandboxedPage, sandboxedHtml, WebPage, WEB_PAGE_WATCH_KEY, FilePreview } from "./preview";
export * from "./calendar";
export * from "./charts";
export * from "./tiles";
export {
  Chat,
  FloatingChat,
  ChatTurnItem,
  ChatMessage,
  AttachedFile,
  PointedThing,
  ModelMenu,
  FeedbackCard,
  FeedbackLine,
  type ChatProps,
  type Turn,
  type FeedbackReport,
} from "./conversation";
export { Composer, SubjectField, RecipientField, recipientsOf, Thread, ThreadMessage, type Recipient } from "./messages";
