import { dayLabel, timeOf } from "../format/times";

export const MARK_GAP_MS = 60 * 60 * 1000;
export const RUN_GAP_MS = 5 * 60 * 1000;

export interface RunMessage {
  at?: unknown;
  mine?: unknown;
  sender?: unknown;
}

export interface BubblePlace {
  /** The time mark above the message: the day and time, the time alone, or none. */
  mark: "day" | "time" | null;
  /** The message's time, or null when it cannot be read. */
  at: number | null;
  starts: boolean;
  ends: boolean;
}

/** The words of a mark, made only for the messages drawn. */
export function markText(place: BubblePlace, now: Date): string | null {
  if (place.mark === null || place.at === null) return null;
  const at = new Date(place.at);
  return place.mark === "day" ? `${dayLabel(at, now)} ${timeOf(at)}` : timeOf(at);
}

/** The message's time, or none when it cannot be read. */
export function timeOfMessage(at: unknown): number | null {
  if (at instanceof Date || typeof at === "string" || typeof at === "number") {
    const time = new Date(at as string | number | Date).getTime();
    return Number.isFinite(time) ? time : null;
  }
  return null;
}

const sameDay = (a: number, b: number) => {
  const one = new Date(a);
  const two = new Date(b);
  return one.getFullYear() === two.getFullYear() && one.getMonth() === two.getMonth() && one.getDate() === two.getDate();
};

const senderOf = (message: RunMessage) => (typeof message.sender === "string" ? message.sender : "");

/** Time marks and runs: a mark on a new day or after an hour's quiet, a run broken after five minutes. */
export function bubblePlaces(messages: readonly RunMessage[]): BubblePlace[] {
  const times = messages.map((message) => timeOfMessage(message.at));
  const marks = times.map((time, index): BubblePlace["mark"] => {
    if (time === null) return null;
    const before = index > 0 ? times[index - 1] : null;
    if (index === 0 || before === null || !sameDay(time, before)) return "day";
    return time - before >= MARK_GAP_MS ? "time" : null;
  });
  const apart = (index: number) => {
    const one = messages[index - 1];
    const two = messages[index];
    if (Boolean(one.mine) !== Boolean(two.mine) || senderOf(one) !== senderOf(two)) return true;
    const a = times[index - 1];
    const b = times[index];
    return a !== null && b !== null && b - a > RUN_GAP_MS;
  };
  return messages.map((_, index) => ({
    mark: marks[index],
    at: times[index],
    starts: index === 0 || marks[index] !== null || apart(index),
    ends: index === messages.length - 1 || marks[index + 1] !== null || apart(index + 1),
  }));
}
