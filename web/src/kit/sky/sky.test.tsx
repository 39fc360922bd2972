import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { startWords } from "../../words";
import { cloudRun, cloudsOf, depthPattern, FIRST_GEOMETRY, geometryForBox, RAIN, seeded, skyPhaseAt, sunAt, windFactor } from "./geometry";
import { Scene, SkyScene } from "./sky-scene";

beforeAll(() => startWords());
afterEach(cleanup);

const at = (hours: number, minutes = 0) => new Date(2026, 5, 14, hours, minutes);

describe("scene geometry", () => {
  it.each([
    [640, 240, { width: 320, height: 120 }],
    [640, 480, { width: 213, height: 160 }],
    [160, 60, { width: 320, height: 120 }],
    [3000, 120, { width: 3000, height: 120 }],
    // A sliver of a box keeps the scale at a half, so the scene stays a few thousand units at most.
    [1000, 30, { width: 2000, height: 120 }],
  ])("a box of %i × %i px gives %j", (w, h, size) => {
    expect(geometryForBox(w, h)).toMatchObject(size);
  });

  it.each([
    [1000, 2],
    [2, 1000],
    [0, 0],
    [Number.NaN, 200],
  ])("a box of %s × %s px is not gone by", (w, h) => {
    expect(geometryForBox(w, h)).toBeNull();
  });

  it("before the first measurement is 320 × 120, horizon 96, ground 103.2", () => {
    expect(FIRST_GEOMETRY).toEqual({ width: 320, height: 120, horizon: 96, ground: 103.2 });
  });
});

describe("skyPhaseAt", () => {
  it.each([
    [at(5, 14), "night"],
    [at(5, 15), "dawn"],
    [at(6, 44), "dawn"],
    [at(6, 45), "day"],
    [at(17, 15), "dusk"],
    [at(18, 45), "night"],
    [at(0, 0), "night"],
  ])("%s is %s with the default sunrise and sunset", (time, phase) => {
    expect(skyPhaseAt(time)).toBe(phase);
  });
});

describe("wind", () => {
  it.each([
    [90, 1],
    [270, -1],
    [0, 0],
    [180, 0],
    [Number.NaN, -1],
  ])("from %s pushes with factor %s", (from, u) => {
    expect(windFactor(from)).toBe(u);
  });

  it("moves clouds with the wind and leaves them still without it", () => {
    const [cloud] = cloudsOf(50, FIRST_GEOMETRY);
    const right = cloudRun(cloud, windFactor(90), 320)!;
    expect(right.from).toBeLessThan(0);
    expect(right.to).toBeGreaterThan(320);
    expect(right.start).toBeCloseTo((cloud.x * 320 - right.from) / (right.to - right.from), 2);
    const left = cloudRun(cloud, windFactor(270), 320)!;
    expect(left.from).toBeGreaterThan(320);
    expect(cloudRun(cloud, windFactor(0), 320)).toBeNull();
    expect(cloudRun(cloud, windFactor(180), 320)).toBeNull();
  });
});

describe("seeded randomness", () => {
  it("gives the same numbers for the same seed, in [0, 1)", () => {
    const a = Array.from({ length: 5 }, seeded(7919));
    const b = Array.from({ length: 5 }, seeded(7919));
    expect(a).toEqual(b);
    expect(a.every((n) => n >= 0 && n < 1)).toBe(true);
    expect(Array.from({ length: 5 }, seeded(101))).not.toEqual(a);
  });

  it("keeps the drop count to the rule and repeats the pattern below the ground line", () => {
    const pattern = depthPattern(RAIN.depths[0], RAIN.period, 0, 0, 100, FIRST_GEOMETRY);
    // 46 × (320 + 16) × 96 / 10000 at full strength.
    expect(pattern.drops).toHaveLength(Math.round((46 * 336 * 96) / 10000));
    expect(pattern.copies).toEqual([-1, 1, 2]);
  });
});

describe("sun", () => {
  it.each([
    ["a polar day", at(6), at(6)],
    ["sunset before sunrise", at(18), at(6)],
    ["a date that is not one", new Date(Number.NaN), at(18)],
  ])("%s draws no sun", (_name, rise, set) => {
    expect(sunAt(at(12).getTime(), rise.getTime(), set.getTime(), 96)).toBeNull();
  });

  it("stands highest at noon", () => {
    const noon = sunAt(at(12).getTime(), at(6).getTime(), at(18).getTime(), 96)!;
    expect(noon.x).toBeCloseTo(0.5);
    expect(noon.y).toBeCloseTo(38.4 / 96);
  });
});

describe("SkyScene", () => {
  const scene = () => screen.getByRole("img");

  it.each([
    [{ time: at(12), rain: 10 }, "Day sky, overcast, light rain"],
    [{ time: at(12), cover: 50 }, "Day sky, partly cloudy"],
    [{ time: at(5, 30), cover: 10, fog: 80 }, "Dawn sky, a few clouds, thick fog"],
    [{ time: at(23), snow: 50, cover: 90 }, "Night sky, mostly cloudy, snow"],
    [{ time: at(12), label: "Rain in Malmö" }, "Rain in Malmö"],
  ])("%j is worded %j", (props, label) => {
    render(<SkyScene {...props} />);
    expect(scene().getAttribute("aria-label")).toBe(label);
  });

  it("draws no clouds and a clear veil at cover 0, no sun, moon or stars from cover 95", () => {
    const { container, rerender } = render(<SkyScene time={at(12)} cover={0} />);
    expect(container.querySelectorAll(".ui-scene-cloud")).toHaveLength(0);
    expect(container.querySelector(".ui-scene-veil")?.getAttribute("opacity")).toBe("0");
    expect(container.querySelector(".ui-scene-sun")).not.toBeNull();
    rerender(<SkyScene time={at(12)} cover={95} />);
    expect(container.querySelector(".ui-scene-sun")).toBeNull();
    rerender(<SkyScene time={at(23)} cover={94} />);
    expect(container.querySelector(".ui-scene-stars")).not.toBeNull();
    expect(container.querySelector(".ui-scene-moon")).not.toBeNull();
    rerender(<SkyScene time={at(23)} cover={95} />);
    expect(container.querySelector(".ui-scene-stars")).toBeNull();
    expect(container.querySelector(".ui-scene-moon")).toBeNull();
  });

  it("writes no NaN when sunset is not after sunrise", () => {
    const { container } = render(<SkyScene time={at(12)} sunrise={at(18)} sunset={at(6)} />);
    expect(container.innerHTML).not.toContain("NaN");
    expect(container.querySelector(".ui-scene-sun")).toBeNull();
  });

  it("keeps clouds still while it rains and lets them drift otherwise", () => {
    const { container, rerender } = render(<SkyScene time={at(12)} cover={60} windFrom={90} />);
    expect(container.querySelectorAll(".ui-scene-cloud-moving").length).toBeGreaterThan(0);
    rerender(<SkyScene time={at(12)} cover={60} windFrom={90} rain={40} />);
    expect(container.querySelectorAll(".ui-scene-cloud-moving")).toHaveLength(0);
    expect(container.querySelectorAll(".ui-scene-cloud").length).toBeGreaterThan(0);
  });

  it("draws the same picture for the same inputs", () => {
    const props = { time: at(16, 40), sunrise: at(7, 10), sunset: at(17, 50), cover: 70, rain: 45, snow: 20, fog: 30, wind: 6, gusts: 9, windFrom: 120 };
    // Only the scene's own element ids differ from one mount to the next.
    const drawn = () => render(<SkyScene {...props} />).container.innerHTML.replace(/ui-scene-id\w+/g, "ui-scene-id");
    const first = drawn();
    cleanup();
    expect(drawn()).toBe(first);
    expect(first).toMatchSnapshot();
  });
});

describe("Scene", () => {
  it("marks still scenes and carries the pace", () => {
    render(<Scene label="Hills" motion={false} pace={50} />);
    const svg = screen.getByRole("img", { name: "Hills" });
    expect(svg.getAttribute("viewBox")).toBe("0 0 320 120");
    expect(svg.getAttribute("preserveAspectRatio")).toBe("xMidYMax slice");
    expect(svg.dataset.still).toBe("");
    expect(svg.dataset.phase).toBe("day");
    expect(svg.style.getPropertyValue("--scene-pace")).toBe("0.5");
  });
});
