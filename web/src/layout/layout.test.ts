import { describe, expect, it } from "vitest";
import { APP_WORDS, setLanguage, word } from "../words";
import { linkKey, linksIn, modulesUsed, shownLayout, type BlockNode, type FloatingBlock, type Layout } from "../layout-format/format";
import { checkLink, kindWords, type ViewInfo, type ViewsOf } from "./links";
import { foldTarget, inRowWidth, panelWidth, usableWidth } from "./sizes";
import { colourOf, nodeStyle } from "./renderer";
import type { NodeCommon } from "../layout-format/format";

setLanguage("en", APP_WORDS);

const views: ViewsOf = (module) => {
  if (module === "gone") return "missing";
  if (module === "building") return "unknown";
  if (module === "empty") return {} as Record<string, ViewInfo>;
  const declared: Record<string, ViewInfo> = {
    list: {
      props: {
        filter: { kind: "value", required: false, schema: { type: "string" } },
        size: { kind: "value", required: false, schema: { enum: ["small", "large"] } },
        tags: { kind: "value", required: false, schema: { type: "array", items: { type: ["string", "null"] } } },
        inside: { kind: "slot", required: false, schema: {} },
        draw: { kind: "code", required: false, schema: {} },
        day: { kind: "value", required: true, schema: { type: "string" } },
      },
    },
    plain: {},
  };
  return declared;
};

const layouts: Record<string, Layout> = {
  home: { root: { id: "m", type: "block", content: { target: true } } },
  side: { root: { id: "s", type: "block", content: { module: "notes", view: "plain" } } },
};

describe("link checks", () => {
  it.each([
    [{ layout: "nope" }, 'There is no layout "nope".'],
    [{ layout: "home" }, 'Layout "home" has a target, so it can only fill the window.'],
    [{ layout: "side" }, undefined],
    [{ module: "gone", view: "x" }, 'Module "gone" is not available.'],
    [{ module: "building", view: "x" }, undefined],
    [{ module: "notes", view: "x" }, 'Module "notes" has no view "x". It has: list, plain.'],
    [{ module: "empty", view: "x" }, 'Module "empty" has no view "x". It has none.'],
    [{ module: "notes", view: "list", props: { colour: 1, day: "d" } }, 'View "notes/list" takes no prop "colour". It takes: filter, size, tags, inside, draw, day.'],
    [{ module: "notes", view: "plain", props: { colour: 1 } }, 'View "notes/plain" takes no prop "colour". It takes none.'],
    [{ module: "notes", view: "list", props: { inside: "x", day: "d" } }, 'View "notes/list" takes a view in "inside": { "module", "view", "props" }.'],
    [{ module: "notes", view: "list", props: { inside: null, day: "d" } }, undefined],
    [{ module: "notes", view: "list", props: { draw: 1, day: "d" } }, 'View "notes/list" is given "draw" only by a view\'s code.'],
    [{ module: "notes", view: "list", props: { filter: 3, day: "d" } }, 'View "notes/list" takes text in "filter".'],
    [{ module: "notes", view: "list", props: { size: "huge", day: "d" } }, 'View "notes/list" takes one of small, large in "size".'],
    [{ module: "notes", view: "list", props: { tags: [1], day: "d" } }, 'View "notes/list" takes a list where each is text in "tags".'],
    [{ module: "notes", view: "list" }, 'View "notes/list" needs the prop "day".'],
  ])("%j", (link, sentence) => {
    expect(checkLink(link, word, views, layouts)).toBe(sentence);
  });

  it("counts props given elsewhere as given", () => {
    expect(checkLink({ module: "notes", view: "list" }, word, views, layouts, ["day"])).toBeUndefined();
  });

  it("folds several kinds with or", () => {
    expect(kindWords({ type: ["string", "number", "integer", "boolean"] }, word)).toBe("text or a number or true or false");
    expect(kindWords("nope", word)).toBe("another kind of value");
  });
});

describe("layout format", () => {
  it("keys links", () => {
    expect(linkKey({ layout: "home" })).toBe("layout:home");
    expect(linkKey({ module: "notes", view: "list" })).toBe("notes/list");
    expect(linkKey({ module: "notes", view: "list", props: { a: 1 } })).toBe('notes/list {"a":1}');
  });

  it("finds links: view links anywhere, layout links only under link or start", () => {
    const found = linksIn({ a: { layout: "x" }, link: { layout: "y" }, list: [{ module: "a", view: "b", props: { start: { layout: "z" } } }], Bad: { module: "A", view: "b" } });
    expect(found.map(linkKey)).toEqual(["layout:y", 'a/b {"start":{"layout":"z"}}', "layout:z"]);
  });

  it("falls back to main, then to one target block", () => {
    expect(shownLayout("nope", layouts).name).toBe("main");
    expect(shownLayout("nope", layouts).layout.root).toEqual({ id: "main", type: "block", content: { target: true } });
    expect(shownLayout("side", layouts).name).toBe("side");
  });

  it("lists the modules a layout uses", () => {
    const layout: Layout = {
      starting: { module: "start", view: "v" },
      root: {
        id: "r",
        type: "row",
        background: { module: "sky", view: "v" },
        children: [{ id: "t", type: "block", content: { target: true, start: { module: "home", view: "v", props: { inner: { module: "deep", view: "v" } } } } }],
      },
      floating: [{ id: "f", content: { module: "chat", view: "v" }, minimized: { module: "dock", view: "v" } }],
    };
    expect([...modulesUsed(layout)].sort()).toEqual(["chat", "deep", "dock", "home", "sky", "start"]);
  });
});

describe("block sizes", () => {
  const block = (extra: Partial<BlockNode>): BlockNode => ({ id: "b", type: "block", content: { module: "a", view: "b" }, resizable: true, ...extra });
  const panel = (extra: Partial<FloatingBlock>): FloatingBlock => ({ id: "p", content: { module: "a", view: "b" }, panel: "right", ...extra });

  it.each([
    ["size 900 in a 1,100 window starts at 480", block({ size: { px: 900 } }), undefined, 1100, 480],
    ["no size and no local width has no width", block({}), undefined, 1100, undefined],
    ["a local width under the least goes up to 160", block({}), 20, 1100, 160],
    ["max above usable width is capped by it", block({ max: 2000 }), 1900, 700, 380],
    ["min above the greatest wins", block({ min: 600 }), 100, 700, 600],
  ])("in a row: %s", (_, node, local, windowWidth, width) => {
    expect(inRowWidth(node, local, usableWidth(windowWidth))).toBe(width);
  });

  it.each([
    ["dragged below 280 stays at 280", panel({}), 100, 1100, 280],
    ["its own width when not dragged", panel({ width: 400 }), undefined, 1100, 400],
    ["no wider than the usable width", panel({}), 5000, 1100, 780],
    ["its own min and max", panel({ min: 300, max: 350 }), 500, 1100, 350],
  ])("a panel: %s", (_, node, local, windowWidth, width) => {
    expect(panelWidth(node, local, usableWidth(windowWidth))).toBe(width);
  });

  it("finds the block to fold through nested layouts, each once", () => {
    const all: Record<string, Layout> = {
      main: { root: { id: "r", type: "row", children: [{ id: "n", type: "block", content: { layout: "inner" } }] } },
      inner: { root: { id: "r2", type: "row", children: [{ id: "loop", type: "block", content: { layout: "main" } }, block({ id: "side" })] } },
    };
    expect(foldTarget("main", all, all.main, { module: "a", view: "b" })).toMatchObject({ layout: "inner", block: { id: "side" } });
    expect(foldTarget("main", all, all.main, { module: "x", view: "y" })).toBeNull();
  });
});

describe("node styles", () => {
  it.each([
    [undefined, "row", "1 1 0"],
    [undefined, "column", "1 1 0"],
    [{ px: 240 }, "row", "0 1 240px"],
    [{ px: 0 }, "column", "0 1 0px"],
    [{ weight: 2 }, "row", "2 1 0"],
    [{ weight: 0.5 }, "column", "0.5 1 0"],
    [{ px: 240 }, null, undefined],
    [undefined, null, undefined],
  ] as const)("size %j in a %s gives flex %s", (size, parent, flex) => {
    expect(nodeStyle({ id: "n", size } as NodeCommon, parent).flex).toBe(flex);
  });

  // A sizeless block grows into its row (a new app's welcome fills the window), except where
  // something else sizes it.
  it.each([
    ["a target block", { content: { target: true } }, "row", "1 1 0"],
    ["a view block", { content: { module: "notes", view: "list" } }, "column", "1 1 0"],
    ["a frame block", { content: { frame: "gear" } }, "row", "0 1 auto"],
    ["a frame block", { content: { frame: "gear" } }, "column", "0 1 auto"],
    ["a resizable block in a row", { resizable: true, content: { module: "notes", view: "list" } }, "row", "0 1 auto"],
    ["a resizable block in a column", { resizable: true, content: { module: "notes", view: "list" } }, "column", "1 1 0"],
    ["a frame block with a weight", { size: { weight: 1 }, content: { frame: "gear" } }, "row", "1 1 0"],
  ] as const)("without a size, %s in a %s gives flex %s", (_what, fields, parent, flex) => {
    expect(nodeStyle({ id: "n", type: "block", ...fields } as unknown as NodeCommon, parent).flex).toBe(flex);
  });

  it("bounds follow the parent's direction", () => {
    expect(nodeStyle({ id: "n", min: 100, max: 300 }, "column")).toMatchObject({ minHeight: 100, maxHeight: 300 });
    expect(nodeStyle({ id: "n", min: 100, max: 300 }, "row")).toMatchObject({ minWidth: 100, maxWidth: 300 });
    expect(nodeStyle({ id: "n", min: 100 }, null)).toMatchObject({ minWidth: 100 });
  });

  it.each([
    ["accent", "var(--color-accent)"],
    ["surface-raised", "var(--color-surface-raised)"],
    ["#ff0000", "#ff0000"],
    ["rgb(1 2 3)", "rgb(1 2 3)"],
    ["rgba(1, 2, 3, 0.5)", "rgba(1, 2, 3, 0.5)"],
    ["hsl(10 50% 50%)", "hsl(10 50% 50%)"],
    ["oklch(70% 0.1 200)", "oklch(70% 0.1 200)"],
    ["oklab(0.7 0.1 0.1)", "oklab(0.7 0.1 0.1)"],
    ["lab(50% 20 30)", "lab(50% 20 30)"],
    ["lch(50% 20 30)", "lch(50% 20 30)"],
    ["color(display-p3 1 0 0)", "color(display-p3 1 0 0)"],
    ["var(--my-colour)", "var(--my-colour)"],
  ])("colour %s becomes %s", (colour, css) => {
    expect(colourOf(colour)).toBe(css);
    expect(nodeStyle({ id: "n", background: colour }, null).background).toBe(css);
    expect(nodeStyle({ id: "n", border: { width: 2, color: colour } }, null).border).toBe(`2px solid ${css}`);
  });

  it("a view-link background sets no CSS background", () => {
    expect(nodeStyle({ id: "n", background: { module: "sky", view: "scene" } }, null).background).toBeUndefined();
  });
});
