import { expect, it } from "vitest";
import * as sdk from ".";

// Module code imports these names; adding or losing one breaks modules people have built.
const NAMES = `
  field Field TextField NumberField ListField prop viewProps action ask job module foldProps listedOptions
  askedNameField givenNameField paletteMatch viewNamePattern viewNamed isJsonObject
  describeSetting settingDefault settingProblem settingValue useModuleSettings useSetting
  View Slot linkKey linkTitle parseLinkItem parseViewLink useApp useModule useEngine useShared useCommand
  useCopy useCopyOf useProvider useTargetLink useWorkingView useAddedViews usePartsView useKitReach
  useUnderConstruction useFold useThemeChooser paletteOffers paletteMatches APP_COMMANDS KEY_ANYWHERE
  KEY_HINTS_KEY useOnChange
  TEXT_SIZES TEXT_SIZE_KEY USUAL_TEXT_SIZE textSizeOf stepTextSize
  watchSnapshots useRows useCollection useAnswer useAnswers useAction useRun useAttempt useAsked usePicture
  useFiles useOpenLink useFolder useConnectors useConnectorProblems useConnectorRequests useWaitingFor
  useStorePutBack useWebPages useBusy useHistory useUpdates useFeedback useFeedbackShot useAttachedPicture
  useBuilder useConversation
  sourceProtocol SOURCE_REASONS SOURCED_FIELDS isSourced GOING_OUT isLeaving inContainerOrder keepNewest
  sentOver useRefused useDraft namingProtocol askNamers namedNow put givenIn sameNamed distinctAsked unnamed
  isForgotten helperConnectionName
  failureWords sayFailure thrownMessage ignoreFailure toolInWords languageName languageOptions chosenLanguage
  FOLLOW_THE_SYSTEM_LANGUAGE whenItResets DAY_MS describeAgentTask pinLabel CHANGE_KIND_WORDS hasAgentNotes
  linesForThePerson indented mayUse
  AGENT_CHOICES EXPERIENCE_RATINGS EXPERIENCE_TOPICS FEEDBACK_KINDS FEEDBACK_SENDING APP_LOGIN_REDIRECT_URL
  REGISTERED_CLIENT_REDIRECT_URL heldFile heldPhoto heldFileIn
  useCallback useEffect useId useMemo useReducer useRef useState
`.trim().split(/\s+/);

it("exports exactly the module SDK's 141 names", () => {
  expect(NAMES).toHaveLength(141);
  expect(Object.keys(sdk).sort()).toEqual([...NAMES].sort());
  for (const name of NAMES) expect((sdk as Record<string, unknown>)[name], name).toBeDefined();
});
