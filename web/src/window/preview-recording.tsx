import type { ReactNode } from "react";

/** What a preview takes from the interaction recorder: the web pages its view showed, and their pace. */
export interface PreviewRecording {
  /** Wraps the drawn view so that its hosts report to the recording. */
  wrap(view: ReactNode): ReactNode;
  /** The web pages in the view, in the shape of the recorder's snapshot (`webPages`). */
  webPages(): unknown[];
  stop(): void;
}

/** One recording per preview window. Without a recorder wired in, there are no web pages to tell. */
export function startPreviewRecording(): PreviewRecording {
  return { wrap: (view) => view, webPages: () => [], stop: () => undefined };
}
