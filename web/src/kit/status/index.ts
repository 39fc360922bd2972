import "./status.css";
export {
  Badge,
  Count,
  Change,
  ProgressBar,
  ProgressRing,
  AmountTrack,
  Breakdown,
  Avatar,
  AvatarStack,
  initialsOf,
  type AvatarProps,
  type BreakdownPart,
  type ChangeUnit,
  type Milestone,
} from "./status";
