export interface CommandOwner {
  module: string;
  view: string;
  forkOf: string | null;
}

type Handler = (args: unknown, owner: CommandOwner) => unknown;

interface Registration {
  owner: CommandOwner;
  name: string;
  run: Handler;
  order: number;
}

/** The commands mounted views registered, named `<module>.<name>`; a fork's handler wins over the original's. */
export class ModuleCommands {
  private readonly entries = new Set<Registration>();
  private readonly listeners = new Set<() => void>();
  private counter = 0;
  private changes = 0;

  register(owner: CommandOwner, name: string, run: Handler): () => void {
    const entry: Registration = { owner, name, run, order: ++this.counter };
    this.entries.add(entry);
    this.changed();
    return () => {
      if (this.entries.delete(entry)) this.changed();
    };
  }

  private find(command: string): Registration | undefined {
    const dot = command.indexOf(".");
    if (dot <= 0) return undefined;
    const module = command.slice(0, dot);
    const name = command.slice(dot + 1);
    let fork: Registration | undefined;
    let own: Registration | undefined;
    for (const entry of this.entries) {
      if (entry.name !== name) continue;
      if (entry.owner.forkOf === module && (!fork || entry.order > fork.order)) fork = entry;
      else if (entry.owner.module === module && (!own || entry.order > own.order)) own = entry;
    }
    return fork ?? own;
  }

  has(command: string): boolean {
    return this.find(command) !== undefined;
  }

  ownerOf(command: string): CommandOwner | undefined {
    return this.find(command)?.owner;
  }

  /** Runs the winning handler; false when none is registered. */
  run(command: string, args: unknown): { ran: false } | { ran: true; result: unknown } {
    const entry = this.find(command);
    if (!entry) return { ran: false };
    return { ran: true, result: entry.run(args, entry.owner) };
  }

  watch(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  version(): number {
    return this.changes;
  }

  private changed() {
    this.changes++;
    for (const listener of [...this.listeners]) listener();
  }
}
