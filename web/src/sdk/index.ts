// @tovra/module-sdk: exactly the names module code may import.
export { useCallback, useEffect, useId, useMemo, useReducer, useRef, useState } from "react";
export { useAsked, useOnChange } from "../kit/hooks";
export { watchSnapshots, SOURCE_REASONS, useRefused, failureWords, sayFailure } from "../transport";
export { languageName, languageOptions, chosenLanguage, FOLLOW_THE_SYSTEM_LANGUAGE } from "../words";
export { APP_COMMANDS } from "./app-commands";
export { View, Slot } from "./slots";
export {
  field, Field, TextField, NumberField, ListField, prop, viewProps, foldProps, listedOptions,
  askedNameField, givenNameField, paletteMatch, viewNamePattern, viewNamed,
} from "./fields";
export { action, ask, job, module } from "./definitions";
export { describeSetting, settingDefault, settingProblem, settingValue } from "./settings";
export {
  isJsonObject, linkKey, linkTitle, parseLinkItem, parseViewLink, KEY_ANYWHERE, KEY_HINTS_KEY,
  TEXT_SIZES, TEXT_SIZE_KEY, USUAL_TEXT_SIZE, textSizeOf, stepTextSize,
  SOURCED_FIELDS, isSourced, GOING_OUT, isLeaving, inContainerOrder, sentOver, helperConnectionName,
  thrownMessage, ignoreFailure, toolInWords, DAY_MS, describeAgentTask, pinLabel, CHANGE_KIND_WORDS,
  hasAgentNotes, linesForThePerson, indented, mayUse,
  AGENT_CHOICES, EXPERIENCE_RATINGS, EXPERIENCE_TOPICS, FEEDBACK_KINDS, FEEDBACK_SENDING,
  APP_LOGIN_REDIRECT_URL, REGISTERED_CLIENT_REDIRECT_URL, heldFileIn,
} from "./pure";
export {
  useApp, useModule, useEngine, useShared, useCommand, useCopy, useCopyOf, useProvider, useTargetLink,
  useWorkingView, useAddedViews, useUnderConstruction, useFold,
} from "./contexts";
export {
  useRows, useCollection, useAnswer, useAnswers, useAction, usePicture, useFiles, useOpenLink, useFolder,
  useConnectors, useConnectorProblems, useConnectorRequests, useStorePutBack, useWebPages, useBusy,
  useHistory, useUpdates, useFeedback, useFeedbackShot, useAttachedPicture, useModuleSettings, useSetting,
} from "./hooks";
export { useAttempt, useRun, useDraft } from "./attempt";
export { useBuilder, useConversation, heldFile, heldPhoto } from "./conversations";
export {
  sourceProtocol, keepNewest, whenItResets, namingProtocol, askNamers, namedNow, put, givenIn, sameNamed,
  distinctAsked, unnamed, isForgotten, paletteOffers, paletteMatches, useKitReach, usePartsView,
  useWaitingFor, useThemeChooser,
} from "./protocols";
