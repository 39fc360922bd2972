/** The eight commands the shell grants this page. */
export type Command =
  | "engine_call"
  | "engine_run_action"
  | "engine_subscribe"
  | "engine_unsubscribe"
  | "window_state_read"
  | "window_state_write"
  | "set_window_theme"
  | "set_webview_zoom";

export type ChannelListener = (message: unknown) => void;

/**
 * What the rest of the page knows of the shell. Everything else in the page is written
 * against this interface, so tests hand in a stand-in.
 */
export interface Bridge {
  /** True when a shell answered the handshake; false in a plain browser. */
  readonly inShell: boolean;
  /** The web view's label: "main" or "preview-<n>". */
  readonly label: string;
  invoke(command: Command, args: Record<string, unknown>): Promise<unknown>;
  /** Opens a channel for shell-to-page messages; returns its number and a way to drop it. */
  openChannel(listener: ChannelListener): { channel: number; close: () => void };
}
