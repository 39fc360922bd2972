// How long a browser or shell test waits for a state before it gives up. Every wait ends as soon as
// its state holds; the deadline is for a loaded or two-core machine, where a page can take many
// times longer than on a quiet one.
export const PATIENCE_MS = 60_000;
