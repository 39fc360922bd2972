import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WriteTiming } from "./write-timing";

describe("window-state write timing", () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }));
  afterEach(() => vi.useRealTimers());

  function run(changesAt: number[], until: number) {
    const writes: Array<{ at: number; value: number }> = [];
    const timing = new WriteTiming<number>(async (value) => void writes.push({ at: Date.now(), value }));
    changesAt.forEach((at, index) => setTimeout(() => timing.changed(index), at));
    vi.advanceTimersByTime(until);
    return { writes, timing };
  }

  it("writes 200 ms after the last of a short burst", () => {
    const tenChanges = Array.from({ length: 10 }, (_, index) => index * 50);
    expect(run(tenChanges, 5_000).writes).toEqual([{ at: 650, value: 9 }]);
  });

  it("never waits more than 1,000 ms after the first unsaved change, then 200 ms after the last", () => {
    const changes = Array.from({ length: 28 }, (_, index) => index * 45);
    expect(run(changes, 5_000).writes).toEqual([
      { at: 1_000, value: 22 },
      { at: 1_415, value: 27 },
    ]);
  });

  it("writes at 1,000 ms and 200 ms after the last when changes come 150 ms apart", () => {
    const tenChanges = Array.from({ length: 10 }, (_, index) => index * 150);
    expect(run(tenChanges, 5_000).writes).toEqual([
      { at: 1_000, value: 6 },
      { at: 1_550, value: 9 },
    ]);
  });

  it("writes unsaved state at once when flushed, and keeps it after a failed write", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const write = vi.fn().mockRejectedValueOnce(new Error("disk")).mockResolvedValue(undefined);
    const timing = new WriteTiming<number>(write);
    timing.changed(1);
    timing.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(errors).toHaveBeenCalledWith("failed to save window state");
    timing.changed(2);
    await vi.advanceTimersByTimeAsync(200);
    expect(write.mock.calls).toEqual([[1], [2]]);
    timing.flush();
    expect(write).toHaveBeenCalledTimes(2);
  });
});
