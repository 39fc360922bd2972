import { useLayoutEffect, useRef, useState, type ComponentProps, type ReactNode } from "react";
import { Alert, Text } from "../kit/text/layout";
import { Button } from "../kit/button";
import { Dialog } from "../kit/overlays/dialog";
import { ScaleField, SelectField } from "../kit/fields/fields";
import { ThemePicker } from "../kit/layout-pieces/theme";
import { useApp } from "../sdk/contexts";
import { useThemeChooser } from "../sdk/protocols";
import { errorMessage, type EngineTransport } from "../transport";
import { FOLLOW_THE_SYSTEM_LANGUAGE, languageOptions, useWords } from "../words";
import { AgentConnect } from "./agent-connect";
import { EXPERIENCE_RATINGS, EXPERIENCE_TOPICS, readExperience, sampleQuestion, type Experience } from "./choices";
// The kit pieces the onboarding shares with the host modules then come in the host modules' one
// chunk, which the page loads at start, rather than in a chunk of their own that the host modules
// would have to ask for after their own had come.
import "../host/host-modules";

export type Step = "welcome" | "experience" | "look" | "connect" | "connected" | "skipped";

export const STEP_COUNT = 5;
const NUMBER: Record<Step, number> = { welcome: 1, experience: 2, look: 3, connect: 4, connected: 5, skipped: 5 };
const STAGE: Record<Step, 1 | 2 | 3> = { welcome: 1, experience: 1, look: 1, connect: 2, connected: 3, skipped: 3 };
// The product's name, the same in every language.
const APP_NAME = "The Tovra App";
const FOCUSABLE = 'button:not(:disabled), input:not(:disabled), [role="option"]';

/** Where Escape (or the close control) goes from each step; "end" ends the onboarding unconnected. */
export function backFrom(step: Step, busy: boolean): Step | "end" | null {
  if (busy) return null;
  switch (step) {
    case "welcome":
      return "end";
    case "experience":
      return "welcome";
    case "look":
      return "experience";
    case "connect":
      return "look";
    default:
      return null;
  }
}

/** The mark of the onboarding's brand row: a window with a caret. */
export function OnboardingMark() {
  return (
    <svg className="onboarding-mark" viewBox="0 0 24 24" aria-hidden="true" width="20" height="20">
      <rect x="2.5" y="4.5" width="19" height="15" rx="3" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <rect className="onboarding-mark-caret" x="7" y="9" width="1.5" height="6" rx="0.75" fill="currentColor" />
    </svg>
  );
}

/** The little window beside the steps, which fills as the person goes on. */
export function OnboardingWindow({ stage, sample }: { stage: 1 | 2 | 3; sample: string | null }) {
  const say = useWords();
  return (
    <div className="onboarding-window" aria-hidden="true" data-stage={stage}>
      <div className="onboarding-window-bar">
        <span />
        <span />
        <span />
      </div>
      <div className="onboarding-window-body">
        {stage >= 2 ? (
          <div className="onboarding-window-sidebar">
            <span />
            <span />
            <span />
          </div>
        ) : null}
        {sample !== null ? (
          <div className="onboarding-window-asks">
            <span className="onboarding-window-label">{say("onboarding.experience.agentMightAsk")}</span>
            <p key={sample} className="onboarding-window-line">
              {say(sample)}
              <span className="onboarding-window-caret" />
            </p>
          </div>
        ) : stage !== 2 ? (
          <span className="onboarding-window-caret" />
        ) : null}
      </div>
    </div>
  );
}

/** The dialog frame both the onboarding and the connect dialog use. */
function Frame({ title, progress, stage, sample, onClose, children, actions, step }: { title: string; progress: string | null; stage: 1 | 2 | 3; sample: string | null; onClose: () => void; children: ReactNode; actions: ReactNode; step: string }) {
  const frame = useRef<HTMLDivElement>(null);
  // Each step starts with the focus on its selected control, else the one marked first, else the first.
  useLayoutEffect(() => {
    const root = frame.current;
    if (!root) return;
    const place = () => {
      const all = Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
      const chosen = all.find((element) => element.getAttribute("aria-selected") === "true") ?? all.find((element) => element.hasAttribute("data-focused-first")) ?? all[0];
      chosen?.focus();
    };
    place();
    // The dialog places its own first focus as it opens; the step's choice wins.
    const handle = requestAnimationFrame(place);
    return () => cancelAnimationFrame(handle);
  }, [step]);
  return (
    <Dialog open full bare inWindow title={title} onClose={onClose} className="onboarding-dialog">
      <div ref={frame} className="onboarding" data-step={step}>
        <div className="onboarding-brand">
          <OnboardingMark />
          <Text weight="medium">{APP_NAME}</Text>
          {progress !== null ? (
            <Text tone="neutral" tabular className="onboarding-progress">
              {progress}
            </Text>
          ) : null}
        </div>
        <h2 className="onboarding-title" aria-hidden="true">
          {title}
        </h2>
        <div className="onboarding-content">{children}</div>
        <div className="onboarding-actions">{actions}</div>
        <OnboardingWindow stage={stage} sample={sample} />
      </div>
    </Dialog>
  );
}

export interface LanguagePayload {
  language: string;
  chosen: string | null;
  system: string;
  copy?: { app?: Record<string, unknown> };
}

export interface OnboardingProps {
  transport: EngineTransport;
  experience?: unknown;
  language: LanguagePayload;
  uncheckedMessage?: string | null;
  onDone(outcome: { connected: boolean }): void;
}

/** Five steps from the first look to a connected agent: language, experience, look, agent. */
export function Onboarding({ transport, experience, language, uncheckedMessage, onDone }: OnboardingProps) {
  const say = useWords();
  const app = useApp();
  const [step, setStep] = useState<Step>("welcome");
  const [answers, setAnswers] = useState<Experience>(() => readExperience(experience));
  const [saving, setSaving] = useState(false);
  const [saveFailed, setSaveFailed] = useState(false);
  const [languageProblem, setLanguageProblem] = useState<string | null>(null);
  const [chosenTheme, setChosenTheme] = useState(false);
  const [checking, setChecking] = useState(false);
  const appearance = typeof document !== "undefined" && document.documentElement.getAttribute("data-theme") === "dark" ? "dark" : "light";
  const themes = useThemeChooser(appearance);

  const back = () => {
    const to = backFrom(step, saving || checking);
    if (to === "end") onDone({ connected: false });
    else if (to !== null) setStep(to);
  };
  const sample = step === "experience" ? sampleQuestion(answers) : null;
  const titles: Record<Step, string> = {
    welcome: say("onboarding.welcome.title"),
    experience: say("onboarding.experience.title"),
    look: say("onboarding.look.title"),
    connect: say("onboarding.connect.title"),
    connected: say("onboarding.connected.title"),
    skipped: say("onboarding.skipped.title"),
  };

  const saveExperience = async () => {
    if (Object.keys(answers).length === 0) return setStep("look");
    setSaving(true);
    setSaveFailed(false);
    try {
      await transport.call("agents.setExperience", answers);
      setStep("look");
    } catch {
      setSaveFailed(true);
    } finally {
      setSaving(false);
    }
  };

  let content: ReactNode;
  let actions: ReactNode;
  if (step === "welcome") {
    const value = language.chosen ?? FOLLOW_THE_SYSTEM_LANGUAGE;
    const options = languageOptions(value, (name) => say("onboarding.language.system", { language: name }), language.system, (language.copy?.app ?? {}) as Record<string, never>);
    content = (
      <>
        <Text as="p">{say("onboarding.welcome.text")}</Text>
        <SelectField
          label={say("onboarding.language.label")}
          value={value}
          options={options}
          onChange={(chosen) => {
            setLanguageProblem(null);
            transport.call("language.choose", { language: chosen === FOLLOW_THE_SYSTEM_LANGUAGE ? null : chosen }).catch((error: unknown) => setLanguageProblem(errorMessage(error)));
          }}
        />
        {languageProblem !== null ? <Alert tone="danger">{languageProblem}</Alert> : null}
      </>
    );
    actions = (
      <Button variant="primary" data-focused-first="" onClick={() => setStep("experience")}>
        {say("onboarding.continue")}
      </Button>
    );
  } else if (step === "experience") {
    content = (
      <>
        <Text as="p">{say("onboarding.experience.lead")}</Text>
        {EXPERIENCE_TOPICS.map((topic) => (
          <ScaleField
            key={topic}
            label={say(`onboarding.experience.${topic}.question`)}
            steps={EXPERIENCE_RATINGS}
            value={answers[topic] ?? null}
            onChange={(rating) => setAnswers((old) => ({ ...old, [topic]: rating }))}
            low={say(`onboarding.experience.${topic}.low`)}
            high={say(`onboarding.experience.${topic}.high`)}
          />
        ))}
        <Text as="p" size="sm" tone="neutral">
          {say("onboarding.experience.private")}
        </Text>
        {saveFailed ? <Alert tone="danger">{say("onboarding.experience.saveFailed")}</Alert> : null}
      </>
    );
    actions = (
      <>
        <Button variant="ghost" disabled={saving} onClick={() => setStep("look")}>
          {say("onboarding.skip")}
        </Button>
        <Button variant="primary" busy={saving} data-focused-first="" onClick={() => void saveExperience()}>
          {say("onboarding.continue")}
        </Button>
      </>
    );
  } else if (step === "look") {
    content = (
      <>
        <Text as="p">{say(app.themeSetByLayout ? "onboarding.look.setByLayout" : "onboarding.look.lead")}</Text>
        <ThemePicker
          label={say("onboarding.look.theme")}
          options={themes.options as ComponentProps<typeof ThemePicker>["options"]}
          value={themes.value}
          disabled={themes.disabled}
          onPreview={themes.preview}
          onChange={(id) => {
            themes.change(id);
            setChosenTheme(true);
          }}
        />
      </>
    );
    actions = chosenTheme ? (
      <Button variant="primary" onClick={() => setStep("connect")}>
        {say("onboarding.continue")}
      </Button>
    ) : (
      <Button variant="ghost" onClick={() => setStep("connect")}>
        {say("onboarding.skip")}
      </Button>
    );
  } else if (step === "connect") {
    content = <AgentConnect transport={transport} onConnected={() => setStep("connected")} onCheckingChange={setChecking} />;
    actions = (
      <Button variant="ghost" disabled={checking} onClick={() => setStep("skipped")}>
        {say("onboarding.skip")}
      </Button>
    );
  } else if (step === "connected") {
    content = (
      <>
        <Text as="p">{say("onboarding.connected.text")}</Text>
        {uncheckedMessage ? <Alert tone="warning">{uncheckedMessage}</Alert> : null}
      </>
    );
    actions = (
      <Button variant="primary" onClick={() => onDone({ connected: true })}>
        {say("onboarding.connected.open")}
      </Button>
    );
  } else {
    content = <Text as="p">{say("onboarding.skipped.text")}</Text>;
    actions = (
      <Button variant="primary" onClick={() => onDone({ connected: false })}>
        {say("onboarding.skipped.open")}
      </Button>
    );
  }

  return (
    <Frame
      step={step}
      title={titles[step]}
      progress={say("onboarding.progress", { step: NUMBER[step], count: STEP_COUNT })}
      stage={STAGE[step]}
      sample={sample}
      onClose={back}
      actions={actions}
    >
      {content}
    </Frame>
  );
}

/** The agent connection on its own, from `agent.connect`. */
export function ConnectDialog({ transport, onClose, onConnected }: { transport: EngineTransport; onClose: () => void; onConnected: () => void }) {
  const say = useWords();
  const [checking, setChecking] = useState(false);
  const close = () => {
    if (!checking) onClose();
  };
  return (
    <Frame
      step="connect"
      title={say("onboarding.connect.title")}
      progress={null}
      stage={2}
      sample={null}
      onClose={close}
      actions={
        <Button variant="ghost" disabled={checking} onClick={close}>
          {say("onboarding.connect.cancel")}
        </Button>
      }
    >
      <AgentConnect transport={transport} onConnected={onConnected} onCheckingChange={setChecking} />
    </Frame>
  );
}

