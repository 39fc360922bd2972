import "./text.css";
export {
  Text,
  Stack,
  Grid,
  Page,
  PageHeader,
  SectionHeader,
  Card,
  Alert,
  EmptyState,
  Motif,
  ErrorCard,
  AspectRatio,
  Breadcrumb,
  FoldButton,
  FoldedContext,
  useFolded,
  gapClass,
  type Place,
} from "./layout";
export { NAMED_COLORS, THEME_TOKENS, COLOR_NAMES, OTHER_TOKENS, DEFAULT_COLORS, MOTIF_NAMES, type NamedColor, type MotifName } from "./tokens";
