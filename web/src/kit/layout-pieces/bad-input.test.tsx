import { cleanup, render } from "@testing-library/react";
import type { ComponentType } from "react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { startWords } from "../../words";
import { QrCode, QrSignIn } from "../qr";
import { SkyScene } from "../sky";
import { AmountTrack, Avatar, AvatarStack, Breakdown, Change, Count, ProgressBar, ProgressRing } from "../status";
import { Alert, Breadcrumb, Card, Motif, Stack } from "../text";
import { ResizeHandle } from "../resize-handle";
import { SegmentedControl, Tabs } from "./choices";
import { Thumbnail, UnderConstruction } from "./frames";
import { ThemePicker } from "./theme";

beforeAll(() => startWords());
afterEach(cleanup);

// Module code and agents pass whatever they have; the kit draws something instead of throwing.
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- any props, on purpose
const cases: [string, ComponentType<any>, Record<string, unknown>][] = [
  ["QrCode", QrCode, { data: null, label: 3, size: "big" }],
  ["QrSignIn", QrSignIn, { data: 42, status: null }],
  ["SkyScene", SkyScene, { time: "noon", sunrise: new Date(Number.NaN), cover: "lots", rain: Number.POSITIVE_INFINITY, windFrom: "west", gusts: "strong" }],
  ["Count", Count, { count: "many" }],
  ["Change", Change, { value: "up", unit: { currency: 7 }, goodWhen: "sideways" }],
  ["Change with odd digits", Change, { value: 1, unit: { percent: { digits: -4 } } }],
  ["ProgressBar", ProgressBar, { label: null, value: null, max: "x", milestones: [null, { value: "x" }] }],
  ["ProgressRing", ProgressRing, { value: Number.NaN, max: -1 }],
  ["AmountTrack", AmountTrack, { amount: "x", goal: 100, counting: "goal", unit: "not a unit", by: "tomorrow" }],
  ["Breakdown", Breakdown, { label: "x", parts: [null, { id: "a", label: "A", value: "5" }] }],
  ["Breadcrumb", Breadcrumb, { items: "home" }],
  ["Avatar", Avatar, { name: null, seed: 7 }],
  ["AvatarStack", AvatarStack, { people: [null, "x"] }],
  ["Alert", Alert, { tone: "purple" }],
  ["Card", Card, { picture: { base64: 5 } }],
  ["Motif", Motif, { name: "dragon" }],
  ["Stack", Stack, { gap: null }],
  ["Tabs", Tabs, { options: null }],
  ["SegmentedControl", SegmentedControl, { options: [{ id: 1 }, null] }],
  ["ThemePicker", ThemePicker, { options: [{ id: "x", looks: "dark" }, null] }],
  ["ResizeHandle", ResizeHandle, { min: "a", max: null }],
  ["Thumbnail", Thumbnail, { picture: "cat.png", ratio: -2 }],
  ["UnderConstruction", UnderConstruction, { label: 5, lines: "two" }],
];

describe("bad input", () => {
  it.each(cases)("%s draws without throwing", (_name, Component, props) => {
    expect(() => render(<Component {...props} />)).not.toThrow();
  });
});
