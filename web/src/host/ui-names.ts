// The names module view code may import from "@tovra/ui"; adding or losing one breaks modules people have built.
export const UI_NAMES: readonly string[] = `
  AddRow AgentComposer AgentSteps Alert AmountTrack ApprovalCard AreaChart AspectRatio AttachButton Avatar
  AvatarStack BackToConversation Badge BeforeNow Board Breadcrumb Breakdown Bubbles Button ButtonGroup
  CalendarHeader Card CellInput Change ChangeSummary ChartDot ChartFrame ChartTooltipRows ChatProblem
  ChatScroll ChatStart Checkbox ChoiceList Combobox CommandList ContextMenu Count DateField DatePicker
  Dialog DialogLayer DialogOrigin DialogScope EarlierConversations EmptyState ErrorCard FoldButton
  FoldedContext Form Grid HoverCard Icon IconButton ImagePreview Kbd LineChart List ListRow Menu MessageRow
  MessageRowFrame MonthGrid Motif NumberField Page PageHeader PhotoGrid Popover ProgressBar ProgressRing
  RadioGroup ScaleField SectionHeader SelectField Sheet SkeletonBar SkeletonFrame SkeletonPlace
  SkeletonRepeat Slider Spinner Stack Text TextAreaField TextField TimeField ToastProvider Toggle Tooltip
  ViewCovered ViewHidden ViewWatchContext WindowDialogScope Markdown KitParts KitConversation KitTurn
  SandboxedPage FilePreview WebPage QrCode QrSignIn Chat FloatingChat ChatTurnItem ChatMessage AttachedFile
  PointedThing ModelMenu FeedbackCard FeedbackLine Composer RecipientField SubjectField Thread
  ThreadMessage CopyButton Scene Sky Sun Moon Stars Clouds Rain Snow Fog Hills Ground Tree SkyScene
  TimeGrid StatTile Table Tick Checklist Countdown Timeline Heatmap Hero KeyList LongList Money Pagination
  Steps DisclosureList DisclosureRow Tabs SegmentedControl Panel SplitView ResizeHandle Separator Glass
  Thumbnail TovraMark UnderConstruction UnderConstructionContext ThemeProvider ThemePicker RefusedMark
  RefusedChange FileDrop useAsked useCovered useDialogLayer useDraftFiles useFolded useKeyScope useOnChange
  usePicture usePictureUrls useReplyBox useToast useToastHost useLatest useResolvedTheme useSystemTheme
  addDays addMinutes addMonths alignedTicks amountWithUnit atMinute base64Bytes chartColorOf chartPath
  chartTicks comingDay compactNumberOf dateOf dayIndexOf dayKey dayLabel daysFrom daysUntil
  dialogOrPopupIsOpen fileSizeOf focusKeyOf hasClockTime initialsOf isIconName isWeekend lastDayOf longDay
  longWhen minutesIntoDay moneyOf monthDays packLanes parseDayKey percentOf pictureOf pictureUrl
  rankByLabel sameDay shortWhen sideBySide spansDays startOfDay startOfWeek stepLabels timeOf weekNumber
  withSkeleton interfaceLanguage listIn sandboxedHtml recipientsOf skyPhaseAt transitionView COLOR_NAMES
  DEFAULT_COLORS FOCUS_KEYS ICON_NAMES MINUTES_PER_DAY MOTIF_NAMES NAMED_COLORS OTHER_TOKENS THEME_TOKENS
  KIT_CLASSES WEB_PAGE_WATCH_KEY
`.trim().split(/\s+/);
