import { cleanup, render, waitFor } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { icons, type LucideIcon } from "lucide-react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ICON_NAMES, Icon, iconComponent, loadIconSet, type IconName } from "./icon";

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

  it("reads the rest of the set once it has come, on the first name the page did not import", async () => {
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
    expect(bigParses()).toBe(1);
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

  it("knows no name outside the set", async () => {
    await loadIconSet();
    expect(iconComponent("no-such-icon" as IconName)).toBeUndefined();
    expect(renderToStaticMarkup(<Icon name={"no-such-icon" as IconName} />)).toBe("");
  });
});
