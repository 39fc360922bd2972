/** The page's view of the window state the shell keeps in window.json. */
export interface WindowState {
  openLinks: Record<string, unknown>;
  lastLinks: Record<string, unknown>;
  layout: string | null;
  hiddenBlocks: Record<string, boolean>;
  shared: Record<string, unknown>;
  setAside: Record<string, unknown>;
  theme?: { shown: unknown; followsSystem: boolean } | null;
  appearance?: "light" | "dark";
  starting?: StartingView | null;
}

export interface StartingView {
  module: string;
  view: string;
  hash: string;
  code: string;
  css?: string | null;
}

export const FALLBACK_STATE: WindowState = {
  openLinks: {},
  lastLinks: {},
  layout: null,
  hiddenBlocks: {},
  shared: {},
  setAside: {},
};

export { TEXT_SIZES, textSizeOf } from "../sdk/text-sizes";

export interface WindowStateStorage {
  read(): Promise<WindowState>;
  write(state: WindowState): Promise<void>;
  /** The first read's answer, taken as read() takes it, when it has come already; else null. */
  readNow?(): WindowState | null;
  /**
   * When present, read() and readNow() leave out the members named in LATER_MEMBERS (the window
   * does not draw them, and they may be large); this reads them. Until it has answered, the state
   * must not be written.
   */
  readLater?(): Promise<Pick<WindowState, LaterMember>>;
}

/** Members a window draws without: values kept for modules that do not declare them. */
export const LATER_MEMBERS = ["setAside"] as const;
export type LaterMember = (typeof LATER_MEMBERS)[number];
/** The members a window draws with, read first. */
export const FIRST_MEMBERS = ["openLinks", "lastLinks", "layout", "hiddenBlocks", "shared", "appearance", "theme", "starting"] as const;

/** Above this many characters of code and style a start view is not kept in window.json. */
export const STARTING_LIMIT = 262_144;

export function startingFits(view: { code: string; css?: string | null }): boolean {
  return view.code.length + (view.css?.length ?? 0) <= STARTING_LIMIT;
}
