export type Took = { engineMs?: number; workerMs?: number } | undefined;

export interface CallObserver {
  /** A command starts; the returned function hears its `took`, or null when it failed. */
  called(): (took: Took | null) => void;
  /** A subscription message arrived. */
  heard(): void;
}

const observers = new Set<CallObserver>();

export function addCallObserver(observer: CallObserver): () => void {
  observers.add(observer);
  return () => void observers.delete(observer);
}

export function callStarted(): Array<(took: Took | null) => void> {
  return [...observers].map((observer) => observer.called());
}

export function messageHeard(): void {
  for (const observer of observers) observer.heard();
}
