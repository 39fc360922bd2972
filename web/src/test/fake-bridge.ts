import type { Bridge, ChannelListener, Command } from "../bridge";

type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

/** A stand-in bridge for tests: commands answered by handlers, channels pushed by hand. */
export class FakeBridge implements Bridge {
  readonly inShell: boolean;
  readonly label = "main";
  readonly calls: Array<{ command: Command; args: Record<string, unknown> }> = [];
  private readonly channels = new Map<number, ChannelListener>();
  private nextChannel = 1;
  private nextSubscription = 1;
  handlers: Partial<Record<Command, Handler>> = {};

  constructor(inShell = true) {
    this.inShell = inShell;
  }

  invoke(command: Command, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    const handler = this.handlers[command];
    if (handler) return Promise.resolve().then(() => handler(args));
    if (command === "engine_subscribe") return Promise.resolve({ id: this.nextSubscription++, result: null, took: null });
    return Promise.resolve(null);
  }

  openChannel(listener: ChannelListener) {
    const channel = this.nextChannel++;
    this.channels.set(channel, listener);
    return { channel, close: () => void this.channels.delete(channel) };
  }

  /** Delivers a shell message on a channel, as the bridge script would. */
  push(channel: number, message: unknown): void {
    this.channels.get(channel)?.(message);
  }

  event(channel: number, params: unknown): void {
    this.push(channel, { event: "message", params });
  }

  close(channel: number): void {
    this.push(channel, { event: "close" });
  }

  openChannels(): number[] {
    return [...this.channels.keys()];
  }

  commands(command: Command) {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 5): Promise<void> {
  for (let round = 0; round < rounds; round++) await Promise.resolve();
}
