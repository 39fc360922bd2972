import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { ViewWatchContext } from "../contexts";
import { PhotoGrid, type Photo } from "./photo-grid";
import { PhotoViewer } from "./photo-viewer";
import { MISSING_MEDIA_TYPE, pictureOf, usePictureUrls, type Picture } from "./pictures";
import { useAskedPicture } from "./asked-picture";
import { gridColumns, gridEntries, pickGroup, pickPhoto, rowStep } from "./selection";

beforeAll(() => startWords());
afterEach(cleanup);

let made: string[];
let freed: string[];
beforeEach(() => {
  made = [];
  freed = [];
  let next = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
    const url = `blob:test/${next++}:${(blob as Blob).type}`;
    made.push(url);
    return url;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void freed.push(url));
});

const png = (text: string): Picture => ({ base64: btoa(text), media_type: "image/png" });

describe("pictures", () => {
  it.each([
    [{ base64: "AA==", media_type: "image/png" }, { base64: "AA==", media_type: "image/png" }],
    [{ base64: "AA==", media_type: "image/png", extra: 1 }, { base64: "AA==", media_type: "image/png" }],
    [{ base64: "AA==" }, null],
    [[{ base64: "AA==", media_type: "image/png" }], null],
    ["AA==", null],
    [null, null],
  ])("pictureOf(%j) is %j", (value, expected) => {
    expect(pictureOf(value)).toEqual(expected);
  });

  function Urls({ pictures }: { pictures: Array<Picture | null> }) {
    const urls = usePictureUrls(pictures);
    return <output>{urls.map((url) => url ?? "none").join(" ")}</output>;
  }

  it("makes one address per distinct base64, frees it when it leaves and on unmount", () => {
    // Within the making budget whatever the machine's load.
    vi.spyOn(performance, "now").mockReturnValue(0);
    const a = png("a");
    const b = png("b");
    const { rerender, unmount } = render(<Urls pictures={[a, a, b, null]} />);
    expect(made).toHaveLength(2);
    expect(screen.getByRole("status").textContent).toBe(`${made[0]} ${made[0]} ${made[1]} none`);
    rerender(<Urls pictures={[b]} />);
    expect(freed).toEqual([made[0]]);
    unmount();
    expect(freed).toEqual([made[0], made[1]]);
  });

  it("makes blobs only of image media types and reports each unreadable picture once", () => {
    const problem = vi.fn();
    const page = { base64: btoa("<script>"), media_type: "text/html" };
    const broken = { base64: "%%%", media_type: "image/png" };
    const { rerender } = render(
      <ViewWatchContext.Provider value={{ problem }}>
        <Urls pictures={[page, broken]} />
      </ViewWatchContext.Provider>,
    );
    rerender(
      <ViewWatchContext.Provider value={{ problem }}>
        <Urls pictures={[page, broken, png("fine")]} />
      </ViewWatchContext.Provider>,
    );
    expect(made.every((url) => url.endsWith("image/png"))).toBe(true);
    expect(made).toHaveLength(1);
    expect(problem.mock.calls).toEqual([
      ["warn", "A text/html picture can't be shown: its base64 isn't a picture the window can read."],
      ["warn", "A image/png picture can't be shown: its base64 isn't a picture the window can read."],
    ]);
  });

  it("reports a picture without a media type once, however often it draws", () => {
    const problem = vi.fn();
    const photos: Photo[] = [{ id: "1", picture: { base64: "AA==" } as Picture }, { id: "2", picture: { base64: "AB==" } as Picture }];
    const { rerender } = render(
      <ViewWatchContext.Provider value={{ problem }}>
        <PhotoGrid label="Photos" photos={photos} />
      </ViewWatchContext.Provider>,
    );
    rerender(
      <ViewWatchContext.Provider value={{ problem }}>
        <PhotoGrid label="Photos" photos={[...photos]} />
      </ViewWatchContext.Provider>,
    );
    expect(problem.mock.calls).toEqual([["warn", MISSING_MEDIA_TYPE]]);
  });
});

describe("selection", () => {
  const order = ["a", "b", "c", "d", "e"];
  it.each([
    ["a plain pick toggles on", [], null, "c", false, ["c"]],
    ["a plain pick toggles off", ["c"], "c", "c", false, []],
    ["Shift extends from the anchor in grid order", ["b"], "b", "d", true, ["b", "c", "d"]],
    ["Shift extends backwards", [], "d", "b", true, ["b", "c", "d"]],
    ["Shift with no anchor toggles only that photo", [], null, "d", true, ["d"]],
    ["Shift with a stale anchor toggles only that photo", ["gone"], "gone", "d", true, ["d", "gone"]],
  ])("%s", (_name, selected, anchor, id, shift, expected) => {
    expect(pickPhoto(order, selected, anchor, id, shift)).toEqual(expected);
  });

  it("selects a group unless all of it is selected, then deselects exactly that group", () => {
    expect(pickGroup(order, ["a"], ["c", "d"])).toEqual(["a", "c", "d"]);
    expect(pickGroup(order, ["a", "c", "d"], ["c", "d"])).toEqual(["a"]);
  });
});

describe("windowed grid layout", () => {
  const photos = ["p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"].map((id, at) => ({ id, day: at < 5 ? "mon" : at < 7 ? "tue" : "mon" }));
  const groupOf = (photo: { day: string }) => ({ key: photo.day, label: photo.day });

  it("starts a heading and a row at each change of group, numbering repeated keys", () => {
    const entries = gridEntries(photos, groupOf, 5);
    expect(entries.map((entry) => entry.key)).toEqual(["group:mon:0", "row:p1", "group:tue:0", "row:p6", "group:mon:1", "row:p8"]);
    expect(entries[0].ids).toEqual(["p1", "p2", "p3", "p4", "p5"]);
  });

  it("goes down from the 5th of a row of 5 to the last of a row of 3 and back up in the same column", () => {
    const many = Array.from({ length: 8 }, (_, at) => ({ id: `p${at + 1}` }));
    const entries = gridEntries(many, () => ({ key: "all", label: "All" }), 5);
    expect(rowStep(entries, "p5", 1)).toBe("p8");
    expect(rowStep(entries, "p7", -1)).toBe("p2");
    expect(rowStep(entries, "p7", 1)).toBeNull();
  });

  it.each([
    [0, 96, { columns: 1, tileWidth: 96 }],
    [500, 96, { columns: 5, tileWidth: 96.8 }],
    [50, 96, { columns: 1, tileWidth: 50 }],
  ])("a width of %s with tiles of %s gives %j", (width, tile, expected) => {
    expect(gridColumns(width, tile, 4)).toEqual(expected);
  });
});

describe("PhotoGrid", () => {
  // Tiles' pictures are made within a budget per frame: hold the clock still so that a loaded
  // machine still makes them all in the first pass.
  beforeEach(() => void vi.spyOn(performance, "now").mockReturnValue(0));
  const photos: Photo[] = ["a", "b", "c"].map((id) => ({ id, picture: png(id), alt: `Photo ${id}` }));

  function Selecting({ changed }: { changed: (ids: string[]) => void }) {
    const [selected, setSelected] = useState<string[]>([]);
    return (
      <PhotoGrid
        label="Photos"
        photos={photos}
        selected={selected}
        onSelectedChange={(ids) => {
          changed(ids);
          setSelected(ids);
        }}
      />
    );
  }

  it("selects with the check, extends with Shift and clears with Escape", () => {
    const changed = vi.fn();
    render(<Selecting changed={changed} />);
    fireEvent.click(screen.getAllByRole("checkbox", { name: "Select Photo a" })[0]);
    fireEvent.click(screen.getByRole("button", { name: "Select Photo c" }), { shiftKey: true });
    expect(changed).toHaveBeenLastCalledWith(["a", "b", "c"]);
    expect(screen.getByRole("button", { name: "Select Photo b" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.keyDown(screen.getByRole("button", { name: "Select Photo b" }), { key: "Escape" });
    expect(changed).toHaveBeenLastCalledWith([]);
  });

  it("is not selectable without both selected and onSelectedChange, and opens the viewer instead", async () => {
    render(<PhotoGrid label="Photos" photos={photos} selected={["a"]} />);
    expect(screen.queryByRole("checkbox")).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Open Photo b" })));
    expect(document.querySelector("dialog .ui-photo-viewer-image")?.getAttribute("src")).toBe(made[3]);
  });

  it("gives lead photos their share of 12 columns", () => {
    const { container, rerender } = render(<PhotoGrid label="Photos" photos={photos} lead={1} />);
    const grid = () => container.querySelector<HTMLElement>(".ui-photo-grid")!;
    expect(grid().style.getPropertyValue("--ui-photo-lead")).toBe("12");
    rerender(<PhotoGrid label="Photos" photos={photos} lead={5} />);
    expect(grid().style.getPropertyValue("--ui-photo-lead")).toBe("2");
    expect(container.querySelectorAll("[data-lead]")).toHaveLength(3);
  });
});

describe("useAskedPicture", () => {
  function Asked({ fetch }: { fetch: () => Promise<Picture | null> }) {
    const { src, failed } = useAskedPicture(["one"], fetch, "a picture");
    return <output>{`${src ?? "none"} ${failed}`}</output>;
  }

  it.each([
    ["a picture", () => Promise.resolve(png("x")), /^blob:test\/\d+:image\/png false$/],
    ["nothing", () => Promise.resolve(null), /^none true$/],
    ["a failure", () => Promise.reject(new Error("gone")), /^none true$/],
    ["a page", () => Promise.resolve({ base64: btoa("<p>"), media_type: "text/html" }), /^none true$/],
  ])("answered with %s", async (_name, fetch, shown) => {
    render(<Asked fetch={fetch} />);
    expect(screen.getByRole("status").textContent).toBe("none false");
    await act(async () => undefined);
    expect(screen.getByRole("status").textContent).toMatch(shown);
  });
});

describe("PhotoViewer", () => {
  function Viewer() {
    const [index, setIndex] = useState<number | null>(0);
    return (
      <>
        <input aria-label="Search" />
        <output>{String(index)}</output>
        <PhotoViewer title="Trip" photos={["a", "b", "c"].map((id) => ({ id, src: `blob:x/${id}`, caption: id }))} index={index} onIndexChange={setIndex} onClose={() => setIndex(null)} />
      </>
    );
  }

  it("moves with the arrows anywhere in the document within bounds, but not from an input", async () => {
    render(<Viewer />);
    const index = () => screen.getByRole("status", { hidden: true }).textContent;
    fireEvent.keyDown(document.body, { key: "ArrowLeft" });
    expect(index()).toBe("0");
    fireEvent.keyDown(document.body, { key: "ArrowRight" });
    fireEvent.keyDown(document.body, { key: "ArrowRight" });
    fireEvent.keyDown(document.body, { key: "ArrowRight" });
    expect(index()).toBe("2");
    fireEvent.keyDown(screen.getByLabelText("Search", { selector: "input" }), { key: "ArrowLeft" });
    fireEvent.keyDown(document.body, { key: "ArrowLeft", metaKey: true });
    expect(index()).toBe("2");
    expect(document.querySelector(".ui-photo-viewer-bar")?.textContent).toContain("3 of 3");
  });
});

describe("making many pictures at once", () => {
  function Urls({ pictures }: { pictures: Picture[] }) {
    const urls = usePictureUrls(pictures);
    return <output>{urls.filter((url) => url !== null).length}</output>;
  }

  it("spreads the work over frames and still makes every one", async () => {
    let now = 0;
    vi.spyOn(performance, "now").mockImplementation(() => (now += 4));
    const pictures = Array.from({ length: 12 }, (_, at) => png(`p${at}`));
    render(<Urls pictures={pictures} />);
    const shown = () => Number(screen.getByRole("status").textContent);
    expect(shown()).toBeLessThan(12);
    for (let frame = 0; frame < 20 && shown() < 12; frame++) await act(() => new Promise((done) => setTimeout(done, 20)));
    expect(shown()).toBe(12);
    expect(made).toHaveLength(12);
  });
});

describe("PhotoGrid keys", () => {
  it("moves along the photos, clamped at both ends", () => {
    const photos: Photo[] = ["a", "b", "c"].map((id) => ({ id, src: `blob:x/${id}`, alt: id }));
    render(<PhotoGrid label="Photos" photos={photos} />);
    const tile = (id: string) => screen.getByRole("button", { name: `Open ${id}` });
    expect([tile("a"), tile("b"), tile("c")].map((each) => each.tabIndex)).toEqual([0, -1, -1]);
    act(() => tile("a").focus());
    fireEvent.keyDown(tile("a"), { key: "ArrowLeft" });
    expect(document.activeElement).toBe(tile("a"));
    fireEvent.keyDown(tile("a"), { key: "End" });
    expect(document.activeElement).toBe(tile("c"));
    fireEvent.keyDown(tile("c"), { key: "ArrowRight" });
    expect(document.activeElement).toBe(tile("c"));
    fireEvent.keyDown(tile("c"), { key: "ArrowLeft" });
    expect(document.activeElement).toBe(tile("b"));
    expect(tile("b").tabIndex).toBe(0);
  });
});

describe("windowed PhotoGrid", () => {
  it("draws its rows at their set sizes and watches none of them for resizes", () => {
    // A resize watch per row re-measured every row each time the grid's view was hidden and shown,
    // and the web process kept memory from every showing.
    const watched: Element[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        observe(element: Element) {
          watched.push(element);
        }
        unobserve() {}
        disconnect() {}
      },
    );
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(400);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(300);
    try {
      const photos: Photo[] = Array.from({ length: 40 }, (_, at) => ({ id: `p${at}`, src: `blob:x/${at}`, alt: `Photo ${at}` }));
      const { container } = render(
        <div style={{ overflowY: "auto", height: 300 }}>
          <PhotoGrid label="Library" photos={photos} size="sm" groupOf={(photo) => ({ key: photo.id < "p2" ? "a" : "b", label: "Day" })} />
        </div>,
      );
      const rows = container.querySelectorAll(".ui-photo-grid-row, .ui-photo-grid-heading");
      expect(rows.length).toBeGreaterThan(1);
      expect(watched.length).toBeGreaterThan(0);
      expect(watched.filter((element) => [...rows].includes(element))).toEqual([]);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
