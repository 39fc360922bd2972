import { cleanup, render, screen } from "@testing-library/react";
import jsQR from "jsqr";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { ViewWatchContext } from "../contexts";
import { encodeQr, penalty, qrPath, type QrSymbol } from "./encode";
import { QrCode, QrSignIn } from "./qr-code";

beforeAll(() => startWords());
afterEach(cleanup);

/** The symbol as a picture with its quiet zone, `scale` pixels a module, for the independent decoder. */
function decode(symbol: QrSymbol, scale = 3): Uint8Array | null {
  const side = (symbol.size + 8) * scale;
  const pixels = new Uint8ClampedArray(side * side * 4).fill(255);
  for (let y = 0; y < symbol.size; y++) {
    for (let x = 0; x < symbol.size; x++) {
      if (!symbol.modules[y * symbol.size + x]) continue;
      for (let dy = 0; dy < scale; dy++) {
        for (let dx = 0; dx < scale; dx++) {
          const at = (((y + 4) * scale + dy) * side + (x + 4) * scale + dx) * 4;
          pixels[at] = pixels[at + 1] = pixels[at + 2] = 0;
        }
      }
    }
  }
  const found = jsQR(pixels, side, side, { inversionAttempts: "dontInvert" });
  return found ? Uint8Array.from(found.binaryData) : null;
}

const textOf = (bytes: number, seed = 1) => {
  let state = seed;
  let out = "";
  for (let i = 0; i < bytes; i++) {
    state = (state * 1103515245 + 12345) >>> 0;
    out += String.fromCharCode(33 + ((state >>> 16) % 94));
  }
  return out;
};

describe("encodeQr", () => {
  it.each([
    ["14 bytes", textOf(14), 1],
    ["blank", "", 1],
    ["15 bytes", textOf(15), 2],
    ["7 × é (14 bytes)", "é".repeat(7), 1],
    ["8 × é (16 bytes)", "é".repeat(8), 2],
    ["150 bytes", textOf(150), 8],
    ["1,000 bytes", textOf(1000), 26],
    ["2,331 bytes", textOf(2331), 40],
  ])("%s: the smallest version, read back by an independent decoder", (_name, text, version) => {
    const symbol = encodeQr(text);
    expect(symbol.version).toBe(version);
    expect(symbol.size).toBe(4 * version + 17);
    expect(Array.from(decode(symbol) ?? [])).toEqual(Array.from(new TextEncoder().encode(text)));
  });

  it("carries the version in both of its areas from version 7", () => {
    const symbol = encodeQr(textOf(150));
    const { size, modules } = symbol;
    const read = (corner: (a: number, b: number) => number) => {
      let bits = 0;
      for (let i = 17; i >= 0; i--) bits = (bits << 1) | corner(size - 11 + (i % 3), Math.floor(i / 3));
      return bits >>> 12;
    };
    expect(read((a, b) => modules[b * size + a])).toBe(8);
    expect(read((a, b) => modules[a * size + b])).toBe(8);
  });

  it("refuses one byte more than version 40 holds, naming the count", () => {
    expect(() => encodeQr(textOf(2332))).toThrow(new RangeError("2332 bytes is more than a QR code holds"));
    expect(() => encodeQr("é".repeat(1166))).toThrow("2332 bytes");
  });

  it("keeps the dark module and gives the same symbol for the same text", () => {
    const a = encodeQr("https://example.com/pair?code=ABCDEF");
    const b = encodeQr("https://example.com/pair?code=ABCDEF");
    expect(a.modules).toEqual(b.modules);
    expect(a.modules[(a.size - 8) * a.size + 8]).toBe(1);
  });

  it("chooses the mask of least penalty, the lower one on ties", () => {
    // Each mask flips the same data modules whatever the mask taken, so undoing one and trying
    // another from the finished symbol gives every mask's penalty.
    for (const text of ["hello", textOf(60, 7), textOf(400, 3)]) {
      const symbol = encodeQr(text);
      const scores = Array.from({ length: 8 }, (_, mask) => encodeWithMask(text, mask));
      const least = Math.min(...scores);
      expect(symbol.mask).toBe(scores.indexOf(least));
    }
  });
});

/** The penalty of a text's symbol under one mask, found through the real encoder's own output. */
function encodeWithMask(text: string, mask: number): number {
  const symbol = encodeQr(text);
  const modules = Uint8Array.from(symbol.modules);
  const { size } = symbol;
  const flip = (m: number, i: number, j: number) =>
    [
      (i + j) % 2 === 0,
      i % 2 === 0,
      j % 3 === 0,
      (i + j) % 3 === 0,
      (Math.floor(i / 2) + Math.floor(j / 3)) % 2 === 0,
      ((i * j) % 2) + ((i * j) % 3) === 0,
      (((i * j) % 2) + ((i * j) % 3)) % 2 === 0,
      (((i + j) % 2) + ((i * j) % 3)) % 2 === 0,
    ][m];
  const reserved = functionModules(symbol.version, size);
  for (let i = 0; i < size; i++) {
    for (let j = 0; j < size; j++) {
      if (reserved[i * size + j]) continue;
      if (flip(symbol.mask, i, j) !== flip(mask, i, j)) modules[i * size + j] ^= 1;
    }
  }
  drawFormatBits(modules, size, mask);
  return penalty(modules, size);
}

/** Function modules from the placement rules: finder, separator, timing, alignment, format, version. */
function functionModules(version: number, size: number): Uint8Array {
  const reserved = new Uint8Array(size * size);
  const mark = (x: number, y: number) => {
    if (x >= 0 && y >= 0 && x < size && y < size) reserved[y * size + x] = 1;
  };
  for (let i = 0; i < size; i++) {
    mark(6, i);
    mark(i, 6);
  }
  for (const [cx, cy] of [
    [3, 3],
    [size - 4, 3],
    [3, size - 4],
  ])
    for (let dy = -4; dy <= 4; dy++) for (let dx = -4; dx <= 4; dx++) mark(cx + dx, cy + dy);
  for (let i = 0; i < 9; i++) {
    mark(8, i);
    mark(i, 8);
  }
  for (let i = 0; i < 8; i++) {
    mark(size - 1 - i, 8);
    mark(8, size - 1 - i);
  }
  if (version >= 2) {
    const count = Math.floor(version / 7) + 2;
    const step = version === 32 ? 26 : Math.ceil((version * 4 + 4) / (count * 2 - 2)) * 2;
    const centres = [6];
    for (let at = size - 7; centres.length < count; at -= step) centres.splice(1, 0, at);
    for (const x of centres)
      for (const y of centres) {
        if (reserved[y * size + x]) continue;
        for (let dy = -2; dy <= 2; dy++) for (let dx = -2; dx <= 2; dx++) mark(x + dx, y + dy);
      }
  }
  if (version >= 7)
    for (let i = 0; i < 18; i++) {
      mark(size - 11 + (i % 3), Math.floor(i / 3));
      mark(Math.floor(i / 3), size - 11 + (i % 3));
    }
  return reserved;
}

function drawFormatBits(modules: Uint8Array, size: number, mask: number) {
  let rem = mask;
  for (let i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >>> 9) * 0x537);
  const bits = ((mask << 10) | rem) ^ 0x5412;
  const set = (x: number, y: number, i: number) => (modules[y * size + x] = (bits >>> i) & 1);
  for (let i = 0; i <= 5; i++) set(8, i, i);
  set(8, 7, 6);
  set(8, 8, 7);
  set(7, 8, 8);
  for (let i = 9; i < 15; i++) set(14 - i, 8, i);
  for (let i = 0; i < 8; i++) set(size - 1 - i, 8, i);
  for (let i = 8; i < 15; i++) set(8, size - 15 + i, i);
}

describe("penalty", () => {
  const grid = (rows: string[]) => Uint8Array.from(rows.join(""), (c) => (c === "1" ? 1 : 0));
  it.each([
    // 10 runs of five (3 each), 16 blocks (3 each), all dark: (⌈|500 − 250| / 25⌉ − 1) × 10.
    ["all dark", Array(5).fill("11111"), 30 + 48 + 90],
    ["a checkerboard", ["10101", "01010", "10101", "01010", "10101"], 0],
    // A finder-like row (40) over light rows: runs 90 + 94, blocks 279, balance 90.
    ["a finder-like row", ["10111010000", ...Array(10).fill("00000000000")], 40 + 90 + 94 + 279 + 90],
    ["the same row reversed", ["00001011101", ...Array(10).fill("00000000000")], 40 + 90 + 94 + 279 + 90],
  ])("%s", (_name, rows, score) => {
    expect(penalty(grid(rows), rows.length)).toBe(score);
  });
});

describe("QrCode", () => {
  it("draws the quiet zone, one run per rectangle, white under black", () => {
    const { container } = render(<QrCode data="HELLO" label="Pairing code" />);
    const svg = screen.getByRole("img", { name: "Pairing code" });
    expect(svg.getAttribute("viewBox")).toBe("0 0 29 29");
    expect(svg.getAttribute("width")).toBe("200");
    expect(svg.getAttribute("shape-rendering")).toBe("crispEdges");
    expect(container.querySelector("rect")?.getAttribute("fill")).toBe("#fff");
    const d = container.querySelector("path")!.getAttribute("d")!;
    expect(d.startsWith("M4 4h7v1h-7z")).toBe(true);
    expect(d).toBe(qrPath(encodeQr("HELLO")));
  });

  it("reports a text too long for a QR code and draws a placeholder in place of throwing", () => {
    const problem = vi.fn();
    render(
      <ViewWatchContext value={{ problem }}>
        <QrCode data={"x".repeat(2332)} label="Link" size={120} />
      </ViewWatchContext>,
    );
    const shown = screen.getByRole("img", { name: "Link" });
    expect(shown.tagName).toBe("DIV");
    expect(shown.style.width).toBe("120px");
    expect(problem).toHaveBeenCalledExactlyOnceWith("error", "QrCode: 2332 bytes is more than a QR code holds.");
  });
});

describe("QrSignIn", () => {
  it("shows a placeholder while the link is blank, and the open-here button only with a link", () => {
    const open = vi.fn();
    const { container, rerender } = render(<QrSignIn data="  " label="Sign in" status="Waiting" onOpenHere={open} />);
    expect(container.querySelector(".ui-qr-sign-in-placeholder")).not.toBeNull();
    expect(screen.getByRole("status").textContent).toBe("Waiting");
    expect(screen.queryByRole("button")).toBeNull();
    rerender(<QrSignIn data="https://example.com" label="Sign in" status="Scan it" tone="success" onOpenHere={open} />);
    expect(screen.getByRole("img", { name: "Sign in" }).tagName).toBe("svg");
    expect(screen.getByRole("status").dataset.tone).toBe("success");
    screen.getByRole("button", { name: "Open on this device" }).click();
    expect(open).toHaveBeenCalledOnce();
  });
});
