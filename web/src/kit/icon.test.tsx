import { cleanup, render, waitFor } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { icons, type LucideIcon } from "lucide-react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ICON_NAMES, Icon, entryOf, iconComponent, loadIconSet, type IconName } from "./icon";

const pascal = (name: string) => name.replace(/(^|-)([a-z0-9])/g, (_, _dash, c: string) => c.toUpperCase());

describe("the icon set", () => {
  afterEach(() => {
    cleanup();
    vi.resetModules();
  });

  it("draws every name exactly as the icon set's own component", { timeout: 120_000 }, async () => {
    await loadIconSet();
    const own = icons as Record<string, LucideIcon>;
    const different = ICON_NAMES.filter((name) => {
      const Own = own[pascal(name)];
      const expected = renderToStaticMarkup(<Own className="ui-icon" aria-hidden="true" strokeWidth={1.75} focusable="false" />);
      return renderToStaticMarkup(<Icon name={name} />) !== expected;
    });
    expect(different).toEqual([]);
  });

  it("reads a name outside the page's own once the set has come, and never the whole set", async () => {
    const parse = vi.spyOn(JSON, "parse");
    const fresh = await import("./icon");
    const bigParses = () => parse.mock.calls.filter(([text]) => typeof text === "string" && text.length > 100_000).length;
    expect(renderToStaticMarkup(<fresh.Icon name="check" />)).toContain("<svg");
    expect(fresh.isIconName("alarm-clock")).toBe(true);
    expect(renderToStaticMarkup(<fresh.Icon name="alarm-clock" />)).toBe("");
    await fresh.loadIconSet();
    expect(bigParses()).toBe(0);
    renderToStaticMarkup(<fresh.Icon name="alarm-clock" />);
    renderToStaticMarkup(<fresh.Icon name="activity" />);
    expect(bigParses()).toBe(0);
    expect(renderToStaticMarkup(<fresh.Icon name="activity" />)).toContain("<path");
    expect(fresh.iconComponent("activity")).toBe(fresh.iconComponent("activity"));
  });

  it("draws an icon asked for before the set came once it has come, and the page's own at once", async () => {
    const fresh = await import("./icon");
    const { container } = render(
      <>
        <fresh.Icon name="check" className="own" />
        <fresh.Icon name="alarm-clock" className="later" />
      </>,
    );
    expect(container.querySelector("svg.own")).not.toBeNull();
    expect(container.querySelector("svg.later")).toBeNull();
    await waitFor(() => expect(container.querySelector("svg.later")).not.toBeNull(), { timeout: 60_000 });
  });

  it("finds one name's entry in the set's text", () => {
    const text = JSON.stringify({
      "cloud-sun": [[["path", { d: "M1 1" }]]],
      sun: [[["circle", { cx: "12" }], ["path", { d: "a]\"[{" }]], ["sunny"]],
      moon: [[["path", { d: "M2 2" }]]],
    });
    const cases: Array<[string, unknown]> = [
      ["sun", [[["circle", { cx: "12" }], ["path", { d: "a]\"[{" }]], ["sunny"]]],
      ["cloud-sun", [[["path", { d: "M1 1" }]]]],
      ["moon", [[["path", { d: "M2 2" }]]]],
      ["sunny", undefined],
      ["star", undefined],
    ];
    for (const [name, entry] of cases) expect(entryOf(text, name), name).toEqual(entry);
    expect(entryOf(text.slice(0, text.indexOf("moon") + 12), "moon")).toBeUndefined();
  });

  it("knows no name outside the set", async () => {
    await loadIconSet();
    expect(iconComponent("no-such-icon" as IconName)).toBeUndefined();
    expect(renderToStaticMarkup(<Icon name={"no-such-icon" as IconName} />)).toBe("");
  });
});
