import { describe, expect, it } from "vitest";
import { dialogRoom, roomStyle, type Rect } from "./dialog-room";

const rect = (left: number, top: number, right: number, bottom: number): Rect => ({ left, top, right, bottom });

describe("the dialog room", () => {
  const blocks = [rect(0, 0, 300, 900), rect(300, 0, 1200, 900)];

  it.each([
    ["no layers: the blocks' union", [], [], rect(0, 0, 1200, 900), rect(0, 0, 1200, 900)],
    ["a right panel narrows the backdrop", [{ ...rect(900, 0, 1200, 900), side: "right" as const }], [], rect(0, 0, 900, 900), rect(0, 0, 900, 900)],
    ["a left panel narrows it from the left", [{ ...rect(0, 0, 200, 900), side: "left" as const }], [], rect(200, 0, 1200, 900), rect(200, 0, 1200, 900)],
    ["a narrow strip at the bottom is cut away", [], [[rect(0, 800, 1200, 900)]], rect(0, 0, 1200, 900), rect(0, 0, 1200, 800)],
    ["a floating block at the right is kept clear of", [], [[rect(1000, 100, 1150, 300)]], rect(0, 0, 1200, 900), rect(0, 0, 1000, 900)],
    ["a big layer in the middle leaves no piece large enough", [], [[rect(300, 200, 900, 700)]], rect(0, 0, 1200, 900), rect(0, 0, 1200, 900)],
    ["a layer outside the room changes nothing", [{ ...rect(900, 0, 1200, 900), side: "right" as const }], [[rect(950, 100, 1100, 200)]], rect(0, 0, 900, 900), rect(0, 0, 900, 900)],
    ["the tray's items count as one", [], [[rect(0, 860, 100, 900), rect(1100, 860, 1200, 900)]], rect(0, 0, 1200, 900), rect(0, 0, 1200, 860)],
  ])("%s", (_name, panels, layers, backdrop, room) => {
    expect(dialogRoom(blocks, panels, layers)).toEqual({ backdrop, room });
  });

  it("is nothing without visible blocks", () => {
    expect(dialogRoom([], [], [])).toBeNull();
  });

  it("places the layer at the backdrop with the room as distances from its edges", () => {
    expect(roomStyle({ backdrop: rect(10, 20, 1010, 820), room: rect(10, 20, 910, 770) }, { left: 10, top: 0 })).toEqual({
      inset: "auto",
      left: 0,
      top: 20,
      width: 1000,
      height: 800,
      "--ui-dialog-room-top": "0px",
      "--ui-dialog-room-right": "100px",
      "--ui-dialog-room-bottom": "50px",
      "--ui-dialog-room-left": "0px",
    });
  });
});
