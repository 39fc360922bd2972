import type { Bridge, ChannelListener, Command } from "./types";

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

/**
 * A bridge over the private node the shell's bridge script took at the handshake. A call is
 * JSON text in the node's "data-call" attribute and a "tovra-bridge-call" event; answers and
 * batches of channel messages come back the same way ("data-answer", "tovra-bridge-answer").
 * Events on a node run their listeners at once in every script world, so nothing waits for a task.
 */
export function nodeBridge(node: Element, label: string): Bridge {
  let nextId = 1;
  let nextChannel = 1;
  const pending = new Map<number, Pending>();
  const channels = new Map<number, ChannelListener>();

  // A batch of channel messages, [channel, message] pairs in the order the shell sent them. Each
  // listener is looked up when its turn comes, so a channel closed by an earlier message hears
  // nothing more; a listener that throws is reported as its own event's would be, and the rest of
  // the batch goes on.
  function deliver(batch: unknown[]) {
    for (const pair of batch) {
      if (!Array.isArray(pair) || typeof pair[0] !== "number") continue;
      const listener = channels.get(pair[0]);
      if (!listener) continue;
      try {
        listener(pair[1]);
      } catch (error) {
        if (typeof globalThis.reportError === "function") globalThis.reportError(error);
        else console.error(error);
      }
    }
  }

  node.addEventListener("tovra-bridge-answer", () => {
    const text = node.getAttribute("data-answer");
    node.removeAttribute("data-answer");
    let data: unknown;
    try {
      data = JSON.parse(text ?? "null");
    } catch {
      return;
    }
    if (typeof data !== "object" || data === null) return;
    const record = data as Record<string, unknown>;
    if (Array.isArray(record.channels)) {
      deliver(record.channels);
      return;
    }
    if (typeof record.id !== "number") return;
    const call = pending.get(record.id);
    if (!call) return;
    pending.delete(record.id);
    if (record.ok === true) call.resolve(record.value);
    else call.reject(record.error);
  });

  return {
    inShell: true,
    label,
    invoke(cmd: Command, args: Record<string, unknown>) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        node.setAttribute("data-call", JSON.stringify({ id, cmd, args }));
        node.dispatchEvent(new Event("tovra-bridge-call"));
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
