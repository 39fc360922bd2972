import { lazy, Suspense, useRef, useState, type ReactNode } from "react";
import { DialogLayer, DialogScope, useDialogLayer } from "../kit/overlays/dialog-layer";
import { Sheet } from "../kit/overlays/dialog";
import { type useToast } from "../kit/overlays/toast";
import { ModuleViewHost, type ModuleState, type ViewLoader } from "../host";
import { AppContext, type AppValue } from "../sdk/contexts";
import { errorMessage, type EngineTransport } from "../transport";
import { localText, type LocalText, type useWords } from "../words";
import type { StartValues } from "./start-values";
import { isObject } from "../layout-format/format";
import { moduleWords } from "../layout/module-words";

// The onboarding and the agent connection open only when asked for: their code is not part of
// the window's first draw.
const onboardingDialogs = () => import("../onboarding/onboarding");
const Onboarding = lazy(() => onboardingDialogs().then(({ Onboarding }) => ({ default: Onboarding })));
const ConnectDialog = lazy(() => onboardingDialogs().then(({ ConnectDialog }) => ({ default: ConnectDialog })));

type Say = ReturnType<typeof useWords>;
type Toast = ReturnType<typeof useToast>;

/** The builder's block keeps its dialogs inside itself. */
export function BlockDialogScope({ children }: { children: ReactNode }) {
  const layer = useDialogLayer();
  return (
    <>
      <DialogScope layer={layer}>{children}</DialogScope>
      <div className="shell-block-dialogs" role="none">
        <DialogLayer layer={layer} />
      </div>
    </>
  );
}

export interface BundledShown {
  service: "builder" | "settings";
  state: ModuleState;
  view: string;
  props: Record<string, unknown> | undefined;
}

/** The window's own dialogs: the app's copy of a view, the onboarding and the agent connection. */
export function useWindowDialogs(transport: EngineTransport, say: Say, toast: Toast) {
  // The dialog with the app's own copy of a view: only the latest request may open it.
  const [bundled, setBundled] = useState<BundledShown | null>(null);
  // The onboarding (from the welcome's start) and the agent connection (from `agent.connect`).
  const [onboarding, setOnboarding] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const bundledAsks = useRef(0);
  const closeBundled = () => {
    bundledAsks.current++;
    setBundled(null);
  };
  const showBundled = (service: BundledShown["service"], props: Record<string, unknown> | undefined) => {
    const asked = ++bundledAsks.current;
    return transport.call("modules.bundledView", { provides: service }).then(
      (answer) => {
        if (asked !== bundledAsks.current) return;
        const record = isObject(answer) ? answer : {};
        const module = record.state;
        if (!isObject(module) || typeof module.id !== "string" || typeof record.view !== "string") return say("shell.bundled.missing");
        setBundled({ service, state: module as ModuleState, view: record.view, props });
      },
      (error) => {
        toast({ title: errorMessage(error), tone: "danger" });
        return errorMessage(error);
      },
    );
  };
  return { bundled, closeBundled, showBundled, onboarding, setOnboarding, connecting, setConnecting };
}

type Dialogs = ReturnType<typeof useWindowDialogs>;

/** The onboarding and the agent connection, when asked for; each gives focus back to the target block. */
export function StartDialogs({ dialogs, transport, values, run, focusTarget }: { dialogs: Dialogs; transport: EngineTransport; values: StartValues; run: AppValue["run"]; focusTarget: () => void }) {
  const agent = values.agents.agent as { verification?: { state?: unknown; message?: unknown } } | null;
  const uncheckedMessage = agent?.verification?.state === "unchecked" && typeof agent.verification.message === "string" ? agent.verification.message : null;
  return (
    <Suspense fallback={null}>
      {dialogs.onboarding ? (
        <Onboarding
          transport={transport}
          experience={values.agents.experience}
          language={values.language}
          uncheckedMessage={uncheckedMessage}
          onDone={({ connected }) => {
            dialogs.setOnboarding(false);
            if (connected) run("builder.show", {});
            else focusTarget();
          }}
        />
      ) : null}
      {dialogs.connecting ? (
        <ConnectDialog
          transport={transport}
          onClose={() => dialogs.setConnecting(false)}
          onConnected={() => {
            dialogs.setConnecting(false);
            focusTarget();
          }}
        />
      ) : null}
    </Suspense>
  );
}

interface BundledSheetProps {
  shown: BundledShown;
  onClose: () => void;
  app: AppValue;
  transport: EngineTransport;
  values: StartValues;
  load: ViewLoader;
  nameOf: (module: ModuleState) => string;
  say: Say;
}

/** The app's own copy of the builder or the settings, in a sheet. */
export function BundledSheet({ shown, onClose, app, transport, values, load, nameOf, say }: BundledSheetProps) {
  const language = values.language.language;
  // Inside the app's own copy, the builder and settings commands stay with the own copies, and
  // the module's words are its build's alone.
  const run = (command: string, args?: unknown) =>
    app.run(command, command === "builder.show" || command === "settings.open" ? { ...(isObject(args) ? args : {}), bundled: true } : args);
  const bundledApp: AppValue = {
    ...app,
    run,
    runEntry: (entry) => (entry.command === "builder.show" || entry.command === "settings.open" ? run(entry.command, entry.args) : app.runEntry(entry)),
    copyOf: (id) => (id === shown.state.id ? moduleWords(language, shown.state.build?.copy, undefined) : app.copyOf(id)),
  };
  return (
    <Sheet
      open
      onClose={onClose}
      className="shell-bundled"
      title={say(shown.service === "builder" ? "shell.bundled.builder" : "shell.bundled.settings")}
      style={shown.service === "settings" ? { width: "min(1080px, 100% - 2 * var(--space-2))" } : undefined}
    >
      <AppContext.Provider value={bundledApp}>
        <ModuleViewHost
          state={shown.state}
          view={shown.view}
          language={language}
          name={nameOf(shown.state)}
          title={localText(shown.state.build?.views?.[shown.view]?.title as LocalText, language) || shown.view}
          session={values.session}
          transport={transport}
          load={load}
          props={shown.props}
          bundled
        />
      </AppContext.Provider>
    </Sheet>
  );
}
