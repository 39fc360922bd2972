import "./pieces.css";
export { Tabs, SegmentedControl, type ChoiceOption } from "./choices";
export { ThemeProvider, ThemePicker, useResolvedTheme, useSystemTheme, type ThemeMode, type ResolvedTheme, type ThemeOption, type Look } from "./theme";
export { transitionView } from "./transition-view";
export { Panel, SplitView, Separator, Thumbnail, UnderConstruction, UnderConstructionContext, FileDrop, RefusedMark, RefusedChange } from "./frames";
