import type { Bridge, ChannelListener, Command } from "./types";

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

/** A bridge over the message port that the shell's bridge script handed to this page. */
export function portBridge(port: MessagePort, label: string): Bridge {
  let nextId = 1;
  let nextChannel = 1;
  const pending = new Map<number, Pending>();
  const channels = new Map<number, ChannelListener>();

  port.onmessage = (event: MessageEvent) => {
    const data: unknown = event.data;
    if (typeof data !== "object" || data === null) return;
    const record = data as Record<string, unknown>;
    if (typeof record.channel === "number") {
      channels.get(record.channel)?.(record.message);
      return;
    }
    if (typeof record.id !== "number") return;
    const call = pending.get(record.id);
    if (!call) return;
    pending.delete(record.id);
    if (record.ok === true) call.resolve(record.value);
    else call.reject(record.error);
  };
  port.start();

  return {
    inShell: true,
    label,
    invoke(cmd: Command, args: Record<string, unknown>) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        port.postMessage({ id, cmd, args });
      });
    },
    openChannel(listener: ChannelListener) {
      const channel = nextChannel++;
      channels.set(channel, listener);
      return { channel, close: () => void channels.delete(channel) };
    },
  };
}

/** The bridge of a page outside the shell: every command is refused. */
export function outsideBridge(): Bridge {
  let nextChannel = 1;
  return {
    inShell: false,
    label: "main",
    invoke: () => Promise.reject("The page is not running inside the app."),
    openChannel: () => ({ channel: nextChannel++, close: () => undefined }),
  };
}
