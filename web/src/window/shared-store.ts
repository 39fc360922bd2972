type Listener = (value: unknown) => void;

/** The window's live key-value store of shared values. */
export class SharedStore {
  private readonly values = new Map<string, unknown>();
  private readonly listeners = new Map<string, Set<Listener>>();

  constructor(initial: Record<string, unknown> = {}) {
    for (const [key, value] of Object.entries(initial)) this.values.set(key, value);
  }

  has(key: string): boolean {
    return this.values.has(key);
  }

  get(key: string): unknown {
    return this.values.get(key);
  }

  set(key: string, value: unknown): void {
    const had = this.values.has(key);
    const before = this.values.get(key);
    this.values.set(key, value);
    if (!had || JSON.stringify(before) !== JSON.stringify(value)) this.tell(key, value);
  }

  forget(key: string): void {
    if (!this.values.delete(key)) return;
    this.tell(key, undefined);
  }

  watch(key: string, listener: Listener): () => void {
    let set = this.listeners.get(key);
    if (!set) this.listeners.set(key, (set = new Set()));
    set.add(listener);
    return () => void set.delete(listener);
  }

  private tell(key: string, value: unknown) {
    for (const listener of [...(this.listeners.get(key) ?? [])]) listener(value);
  }
}
