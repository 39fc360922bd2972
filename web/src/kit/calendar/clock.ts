import { useEffect, useState } from "react";

/** Milliseconds from `now` to the next whole minute (a full minute when it is exactly on one). */
export function untilNextMinute(now: number): number {
  const into = ((now % 60_000) + 60_000) % 60_000;
  return 60_000 - into;
}

/**
 * The current time, refreshed as each whole minute begins rather than 60 s after mounting, so
 * every clock on the page turns over together. Stopped (and not running) when `given` is set.
 */
export function useMinuteClock(given?: Date | null): Date {
  const fixed = given instanceof Date && !Number.isNaN(given.getTime()) ? given : null;
  const [now, setNow] = useState(() => new Date());
  const running = fixed === null;
  useEffect(() => {
    if (!running) return;
    let timer: ReturnType<typeof setTimeout>;
    const schedule = () => {
      timer = setTimeout(() => {
        setNow(new Date());
        schedule();
      }, untilNextMinute(Date.now()));
    };
    setNow(new Date());
    schedule();
    return () => clearTimeout(timer);
  }, [running]);
  return fixed ?? now;
}
