import { handshake } from "./handshake";
import type { Bridge } from "./types";

export type { Bridge, ChannelListener, Command } from "./types";
export { portBridge, outsideBridge } from "./port";
export { handshake, HANDSHAKE_WAIT_MS } from "./handshake";

let pageBridge: Promise<Bridge> | null = null;

/** The page's one bridge; the handshake starts on first use. */
export function getBridge(): Promise<Bridge> {
  pageBridge ??= handshake();
  return pageBridge;
}
