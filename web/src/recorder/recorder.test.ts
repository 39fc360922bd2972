import { describe, expect, it } from "vitest";
import { FakeClock } from "./fake-clock";
import { InteractionRecorder, smallestStep, ticksCoarsely, unionLength, type RenderReport } from "./recorder";

function setUp(start = 1_000) {
  const clock = new FakeClock();
  clock.time = start;
  const recorder = new InteractionRecorder(clock);
  const render = (view: string, ms: number, more: Partial<RenderReport> = {}) =>
    recorder.rendered({ view, drawing: `d-${view}`, ms, startedAt: clock.now() - ms, commitAt: clock.now(), within: null, ...more });
  return { clock, recorder, render, kept: () => recorder.snapshot().interactions };
}

describe("interactions", () => {
  it("keeps nothing for a press that renders nothing", () => {
    const { clock, recorder, kept } = setUp();
    recorder.input("click in the frame");
    const end = recorder.called();
    clock.advance(40);
    end({ engineMs: 30 });
    clock.advance(5_000);
    expect(kept()).toEqual([]);
  });

  it("measures a press from the press to the paint after its render, quiet time included", () => {
    const { clock, recorder, render, kept } = setUp();
    recorder.input("click in notes/list");
    const end = recorder.called();
    clock.advance(30);
    end({ engineMs: 25, workerMs: 10 });
    clock.advance(2);
    render("notes/list", 4);
    clock.advance(97);
    // The paint came at 1,040; the last thing heard at 1,030: quiet for too short a time still.
    expect(kept()).toEqual([]);
    clock.advance(1);
    expect(kept()).toEqual([
      {
        did: "click in notes/list",
        at: 1000,
        totalMs: 40,
        windowMs: 4,
        roundTripMs: 30,
        engineMs: 15,
        workerMs: 10,
        viewCodeMs: 0,
        otherMs: 6,
        calls: 1,
        painted: ["notes/list"],
      },
    ]);
  });

  it("ends a press whose engine call takes 3 s at the 2,000 ms mark, kept only when it painted", () => {
    const { clock, recorder, render, kept } = setUp();
    recorder.input("click in notes/list");
    const slow = recorder.called();
    clock.advance(5);
    render("notes/list", 2);
    clock.advance(1_994);
    expect(kept()).toEqual([]);
    clock.advance(1);
    const [summary] = kept();
    expect(summary.totalMs).toBe(8);
    // The call under way counts as a round trip up to the paint.
    expect(summary.roundTripMs).toBe(8);
    clock.advance(1_000);
    slow({ engineMs: 3_000 });
    expect(kept()).toHaveLength(1);

    recorder.input("click in notes/list");
    const unpainted = recorder.called();
    clock.advance(3_000);
    unpainted({ engineMs: 3_000 });
    expect(kept()).toHaveLength(1);
  });

  it("finishes the first of two quick presses when the second starts, newest first, ten kept", () => {
    const { clock, recorder, render, kept } = setUp();
    recorder.input("click in a/one");
    clock.advance(2);
    render("a/one", 1);
    clock.advance(30);
    recorder.input("click in a/two");
    expect(kept().map((summary) => summary.did)).toEqual(["click in a/one"]);
    clock.advance(2);
    render("a/two", 1);
    clock.advance(300);
    expect(kept().map((summary) => summary.did)).toEqual(["click in a/two", "click in a/one"]);
    for (let press = 0; press < 12; press++) {
      recorder.input(`key a letter in a/${press}`);
      render("a/one", 1);
      clock.advance(200);
    }
    expect(kept()).toHaveLength(10);
    expect(kept()[0].did).toBe("key a letter in a/11");
  });

  it("waits for subscription messages and view code after the calls, and cuts spans at the paint", () => {
    const { clock, recorder, render, kept } = setUp();
    recorder.input("click in a/b");
    const first = recorder.called();
    const overlapping = recorder.called();
    clock.advance(10);
    first(null);
    clock.advance(10);
    overlapping({ engineMs: 100, workerMs: 300 });
    const code = recorder.viewCode();
    clock.advance(30);
    code();
    code();
    render("a/b", 3);
    clock.advance(80);
    recorder.heard();
    clock.advance(99);
    expect(kept()).toEqual([]);
    clock.advance(1);
    const [summary] = kept();
    expect(summary.calls).toBe(2);
    expect(summary.roundTripMs).toBe(20);
    // Worker time is capped by the round trip, and the engine gets what is left.
    expect(summary.workerMs).toBe(20);
    expect(summary.engineMs).toBe(0);
    expect(summary.viewCodeMs).toBe(30);
    expect(summary.totalMs).toBe(56);
    expect(summary.otherMs).toBe(3);
  });

  it("rounds times to a tenth of a millisecond", () => {
    const { clock, recorder, kept } = setUp();
    recorder.input("click in a/b");
    recorder.rendered({ view: "a/b", drawing: "d1", ms: 1.23456, startedAt: 999, commitAt: 1000, within: null });
    clock.advance(300);
    expect(kept()[0].windowMs).toBe(1.2);
  });
});

describe("renders and frames", () => {
  it("takes a nested view's time out of its enclosing view's time for the same commit", () => {
    const { clock, recorder } = setUp();
    recorder.rendered({ view: "notes/row", drawing: "d2", ms: 10, startedAt: 990, commitAt: 1000, within: "d1" });
    recorder.rendered({ view: "notes/list", drawing: "d1", ms: 12, startedAt: 988, commitAt: 1000, within: null });
    // A later commit of the parent alone is not reduced by the earlier account.
    recorder.rendered({ view: "notes/list", drawing: "d1", ms: 5, startedAt: 1000, commitAt: 1005, within: null });
    // Own times under 0.05 ms are dropped.
    recorder.rendered({ view: "notes/row", drawing: "d2", ms: 1, startedAt: 1000, commitAt: 1010, within: "d1" });
    recorder.rendered({ view: "notes/list", drawing: "d1", ms: 1.04, startedAt: 1000, commitAt: 1010, within: null });
    clock.advance(1);
    expect(recorder.snapshot().views).toEqual([
      { view: "notes/row", rendersPerMinute: 2, renderMsPerMinute: 11, slowFramesPerMinute: 0 },
      { view: "notes/list", rendersPerMinute: 2, renderMsPerMinute: 7, slowFramesPerMinute: 0 },
    ]);
  });

  it("on a whole-millisecond clock counts every reported render, quick ones measured as 0 included", () => {
    for (const coarse of [false, true]) {
      const { clock, recorder, render, kept } = setUp();
      clock.coarse = coarse;
      for (let press = 0; press < 8; press++) {
        recorder.input("click in notes/list");
        render("notes/list", 0);
        clock.advance(300);
      }
      // A nested view taking more than its parent's measured time leaves the parent 0, not less.
      recorder.rendered({ view: "notes/row", drawing: "d2", ms: 1, startedAt: 0, commitAt: 5_000, within: "d1" });
      recorder.rendered({ view: "notes/list", drawing: "d1", ms: 0, startedAt: 0, commitAt: 5_000, within: null });
      clock.advance(1);
      expect(kept()).toHaveLength(coarse ? 8 : 0);
      const list = recorder.snapshot().views.find((each) => each.view === "notes/list");
      expect(list?.rendersPerMinute ?? 0).toBe(coarse ? 9 : 0);
      expect(list?.renderMsPerMinute ?? 0).toBe(0);
    }
  });

  it("samples frames only after a render of at least the least own time, on either clock", () => {
    // [clock, own ms measured, counted as a render, starts sampling]
    const cases: Array<[string, number, boolean, boolean]> = [
      ["fine", 0, false, false],
      ["fine", 0.04, false, false],
      ["fine", 0.05, true, true],
      ["fine", 3, true, true],
      ["coarse", 0, true, false],
      // One tick may be a render of next to nothing that began just before the clock stepped.
      ["coarse", 1, true, false],
      ["coarse", 2, true, true],
    ];
    for (const [kind, ms, counted, samples] of cases) {
      const { clock, recorder, render } = setUp();
      clock.coarse = kind === "coarse";
      render("clock/face", ms);
      const views = recorder.snapshot().views;
      expect([kind, ms, views.length > 0, clock.asksFrames]).toEqual([kind, ms, counted, samples]);
      clock.advance(1_100);
      expect([kind, ms, clock.asksFrames]).toEqual([kind, ms, false]);
    }
  });

  it("keeps sampling for a second after the last render that started or could start it while something moves, quick ones not", () => {
    for (const [ms, stillAt1500] of [
      [0, false],
      [1, false],
      [2, true],
    ] as const) {
      const { clock, render } = setUp();
      clock.coarse = true;
      clock.animating = true;
      render("notes/list", 2);
      clock.advance(800);
      render("clock/face", ms);
      clock.advance(700);
      expect([ms, clock.asksFrames]).toEqual([ms, stillAt1500]);
      clock.advance(1_000);
      expect([ms, clock.asksFrames]).toEqual([ms, false]);
    }
  });

  it("samples a render at rest until the frame after the one that shows it, renders that keep coming for longer", () => {
    const { clock, recorder, render } = setUp(960);
    clock.frameMs = 60;
    render("clock/face", 2);
    // The frame that takes the render, then the one that shows its paint: both slow here.
    clock.advance(60);
    expect(clock.asksFrames).toBe(true);
    clock.advance(60);
    expect(clock.asksFrames).toBe(false);
    expect(recorder.snapshot().slowFramesPerMinute).toBe(2);
    clock.frameMs = 16;
    // Renders in every frame keep it going; the first frame without one ends it.
    render("notes/list", 2);
    for (let frame = 0; frame < 10; frame++) {
      clock.advance(16);
      render("notes/list", 1);
    }
    expect(clock.asksFrames).toBe(true);
    clock.advance(32);
    expect(clock.asksFrames).toBe(false);
    // An animation that runs after a render keeps it going until a second after that render.
    render("notes/list", 2);
    clock.animating = true;
    clock.advance(900);
    expect(clock.asksFrames).toBe(true);
    clock.advance(200);
    expect(clock.asksFrames).toBe(false);
  });

  it("tells a clock in whole milliseconds from a finer one", () => {
    const stepping = (step: number, every = 3) => {
      let reads = 0;
      return () => Math.floor(reads++ / every) * step;
    };
    expect(ticksCoarsely(stepping(1))).toBe(true);
    expect(ticksCoarsely(stepping(1, 50_000))).toBe(true);
    expect(ticksCoarsely(stepping(0.1))).toBe(false);
    expect(ticksCoarsely(stepping(0.005))).toBe(false);
    expect(ticksCoarsely(() => 7)).toBe(true);
    expect([smallestStep(stepping(1)), smallestStep(stepping(5)), smallestStep(() => 7)]).toEqual([1, 5, Infinity]);
    // A fine clock whose first step spans a pause of the thread.
    let reads = 0;
    expect(ticksCoarsely(() => (reads++ === 0 ? 0 : 12 + reads * 0.001))).toBe(false);
  });

  it("counts slow frames while renders are recent, not gaps, and prunes the minute", () => {
    const { clock, recorder, render } = setUp(960);
    clock.frameMs = 60;
    render("a/slow", 2);
    clock.advance(120);
    clock.frameMs = 16;
    const snapshot = recorder.snapshot();
    expect(snapshot.slowFramesPerMinute).toBeGreaterThanOrEqual(2);
    expect(snapshot.views[0].slowFramesPerMinute).toBe(1);
    // Sampling stops a second after the last render.
    clock.advance(2_000);
    const stopped = recorder.snapshot().slowFramesPerMinute;
    clock.advance(5_000);
    expect(recorder.snapshot().slowFramesPerMinute).toBe(stopped);
    // A frame after a long pause is a gap, not a slow frame.
    render("a/slow", 2, { startedAt: clock.now() - 1_200 });
    clock.advance(3_000);
    expect(recorder.snapshot().slowFramesPerMinute).toBe(stopped);
    clock.advance(60_000);
    expect(recorder.snapshot()).toMatchObject({ slowFramesPerMinute: 0, views: [] });
  });

  it.each([
    ["renders", 16],
    ["renders and slow frames", 60],
  ])("holds the last minute's %s alone while nobody asks for them", (_what, frameMs) => {
    const { clock, recorder, render } = setUp();
    clock.frameMs = frameMs;
    // A render a second, each sampled for the second after it: what two minutes hold, ten hold.
    const minutes = (count: number) => {
      for (let second = 0; second < count * 60; second++) {
        render("notes/list", 2);
        clock.advance(1_000);
      }
      return recorder.held();
    };
    const early = minutes(2);
    expect(early).toBeGreaterThanOrEqual(59);
    expect(minutes(8)).toBeLessThanOrEqual(early + 2);
  });

  it("traces a switch for 2,000 ms with its frame intervals and renders", () => {
    const { clock, recorder, render } = setUp(992);
    recorder.switched("notes/detail");
    clock.advance(8);
    render("notes/detail", 6);
    render("notes/list", 1);
    render("notes/detail", 2);
    clock.advance(2_500);
    const last = recorder.snapshot().lastSwitch;
    expect(last).toMatchObject({ to: "notes/detail", at: 992, traceMs: 2_000 });
    expect(last?.views).toEqual([
      { view: "notes/detail", renders: 2, renderMs: 8 },
      { view: "notes/list", renders: 1, renderMs: 1 },
    ]);
    expect(last?.frameMs.length).toBe(124);
    expect(last?.frameMs.every((ms) => ms === 16)).toBe(true);
  });

  it("sums web-page pace per view and page over the minute", () => {
    const { clock, recorder } = setUp();
    const pace = (frames: number, workMs: number, contexts: string[]) => ({ frames, ms: 500, longFrames: 1, workMs, contexts, refused: [] });
    recorder.paced({ view: "maps/map", page: "https://maps.example", pace: pace(20, 30, ["2d"]) });
    clock.advance(1_000);
    recorder.paced({ view: "maps/map", page: "https://maps.example", pace: pace(10, 15, ["webgl"]) });
    recorder.paced({ view: "maps/map", page: "https://other.example", pace: { frames: 0, ms: 0, longFrames: 0, workMs: 0, contexts: [], refused: ["camera"] } });
    expect(recorder.webPages()).toEqual([
      { view: "maps/map", page: "https://maps.example", framesPerSecond: 30, longFrames: 2, workMsPerFrame: 1.5, contexts: ["webgl"], refused: [] },
      { view: "maps/map", page: "https://other.example", framesPerSecond: 0, longFrames: 0, workMsPerFrame: 0, contexts: [], refused: ["camera"] },
    ]);
    clock.advance(60_001);
    expect(recorder.snapshot().webPages).toEqual([]);
  });

  it("drops the open interaction and sampling when stopped", () => {
    const { clock, recorder, render, kept } = setUp();
    recorder.input("click in a/b");
    render("a/b", 1);
    recorder.stop();
    clock.advance(3_000);
    expect(kept()).toEqual([]);
    expect(recorder.snapshot().lastSwitch).toBeNull();
  });
});

describe("unionLength", () => {
  it.each([
    [[], 0, 100, 0],
    [[[0, 10], [5, 20]], 0, 100, 20],
    [[[0, 10], [20, 30]], 0, 100, 20],
    [[[-50, 10], [90, 200]], 0, 100, 20],
    [[[0, 100], [10, 20]], 0, 100, 100],
    [[[110, 120]], 0, 100, 0],
  ] as Array<[Array<[number, number]>, number, number, number]>)("%j cut to [%d, %d] is %d long", (spans, from, to, length) => {
    expect(unionLength(spans, from, to)).toBe(length);
  });
});
