import { IconButton } from "../kit/button";
import { useConnectorProblems, useStorePutBack } from "../sdk/hooks";
import type { EngineTransport } from "../transport";
import { useWords } from "../words";

/** Something to put back: a list or map with entries, or a plain yes. */
export function offersPutBack(value: unknown): boolean {
  if (Array.isArray(value)) return value.length > 0;
  if (typeof value === "object" && value !== null) return Object.keys(value).length > 0;
  return value === true;
}

export interface FrameProps {
  transport: EngineTransport;
  /** null when the layout has no builder block; else whether it shows. */
  builderShown: boolean | null;
  /** null when no view provides settings; else whether the target shows exactly that view. */
  settingsShown: boolean | null;
  troubled: boolean;
  run(command: string, args?: unknown): void;
}

/** The frame's buttons: the builder, settings, and a dot while something needs the person. */
export function FrameButtons({ transport, builderShown, settingsShown, troubled, run }: FrameProps) {
  const say = useWords();
  const connectors = useConnectorProblems(transport);
  const putBack = useStorePutBack(transport);
  const problem = troubled || connectors.length > 0 || offersPutBack(putBack);
  return (
    <div className="frame">
      {builderShown !== null ? <IconButton icon="sparkles" label={say(builderShown ? "frame.closeBuilder" : "frame.builder")} onClick={() => run("builder.show", { toggle: true })} /> : null}
      {settingsShown !== null ? (
        <div className="frame-gear-button">
          <IconButton icon="settings" label={say(settingsShown ? "frame.closeSettings" : "frame.settings")} onClick={() => run("settings.open", { toggle: true })} />
          {problem ? <span className="frame-gear-dot" role="img" aria-label={say("frame.somethingHasAProblem")} /> : null}
        </div>
      ) : null}
    </div>
  );
}
