import type { ReactNode } from "react";
import { InteractionRecorder, pageClock, RecorderContext, type WebPageStats } from "../recorder";

/** What a preview takes from the interaction recorder: the web pages its view showed, and their pace. */
export interface PreviewRecording {
  /** Wraps the drawn view so that its hosts report to the recording. */
  wrap(view: ReactNode): ReactNode;
  /** The web pages in the view, in the shape of the recorder's snapshot (`webPages`). */
  webPages(): WebPageStats[];
  stop(): void;
}

/** One recording per preview window: a recorder that the view's hosts report to. */
export function startPreviewRecording(recorder: InteractionRecorder = new InteractionRecorder(pageClock())): PreviewRecording {
  const reach = { recorder, within: null };
  return {
    wrap: (view) => <RecorderContext.Provider value={reach}>{view}</RecorderContext.Provider>,
    webPages: () => recorder.webPages(),
    stop: () => recorder.stop(),
  };
}
