import { beforeEach, describe, expect, it } from "vitest";
import { acquireViewSheet, adoptSheet, pageSheets, scopedCss, watchPageSheets } from "./sheets";

// jsdom has constructed sheets but no adopted list on the document.
beforeEach(() => {
  Object.defineProperty(document, "adoptedStyleSheets", { value: [], writable: true, configurable: true });
});

const texts = () => pageSheets().map((entry) => entry.css);

describe("the page's sheet registry", () => {
  it("adopts, replaces and drops a sheet, telling watchers each time", () => {
    let told = 0;
    const stop = watchPageSheets(() => told++);
    const sheet = adoptSheet(":root { --x: 1; }");
    expect(document.adoptedStyleSheets).toHaveLength(1);
    sheet.replace(":root { --x: 2; }");
    expect(texts()).toEqual([":root { --x: 2; }"]);
    sheet.drop();
    expect(document.adoptedStyleSheets).toHaveLength(0);
    expect(texts()).toEqual([]);
    expect(told).toBe(3);
    stop();
  });

  it("holds one sheet per view while any host shows it, with the latest CSS", () => {
    const where = { module: "notes", view: "list", bundled: false };
    const first = acquireViewSheet(where, "p { color: red; }");
    const second = acquireViewSheet(where, "p { color: blue; }");
    const own = acquireViewSheet({ ...where, bundled: true }, "p { color: red; }");
    expect(texts()).toEqual([scopedCss("notes", "list", false, "p { color: blue; }"), scopedCss("notes", "list", true, "p { color: red; }")]);
    first();
    first();
    expect(texts()).toHaveLength(2);
    second();
    expect(texts()).toEqual([scopedCss("notes", "list", true, "p { color: red; }")]);
    own();
    expect(texts()).toEqual([]);
    expect(document.adoptedStyleSheets).toHaveLength(0);
  });

  it("scopes a view's CSS to its own hosts, the app's own copies apart", () => {
    expect(scopedCss("notes", "list", false, "p {}")).toBe('@scope ([data-module="notes"][data-view="list"]:not([data-bundled])) {\np {}\n}');
    expect(scopedCss("notes", "list", true, "p {}")).toContain('[data-module="notes"][data-view="list"][data-bundled]');
  });
});
