import { handshake } from "./handshake";
import type { Bridge } from "./types";

export type { Bridge, ChannelListener, Command } from "./types";
export { nodeBridge, outsideBridge } from "./node";
export { handshake } from "./handshake";

let pageBridge: Promise<Bridge> | null = null;

/** The page's one bridge; the handshake starts on first use. */
export function getBridge(): Promise<Bridge> {
  pageBridge ??= handshake();
  return pageBridge;
}
