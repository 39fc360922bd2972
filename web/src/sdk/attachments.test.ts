import { afterEach, describe, expect, it, vi } from "vitest";
import { SpokenError } from "../transport";
import { attachments, heldFile, heldPhoto } from "./conversations";

const MB = 1_048_576;
const sized = (name: string, bytes: number, type = "application/pdf") => new File([new Uint8Array(bytes)], name, { type });

afterEach(() => vi.unstubAllGlobals());

describe("attachments", () => {
  it.each([
    [[sized("a.pdf", 10)], 10, "You can attach at most 10 files at a time."],
    [Array.from({ length: 11 }, (_, index) => sized(`${index}.pdf`, 1)), 0, "You can attach at most 10 files at a time."],
    [[sized("big.pdf", 20 * MB + 1)], 0, "big.pdf is too big: 21 MB. You can attach at most 20 MB at a time."],
    [[sized("a.pdf", 12 * MB), sized("b.pdf", 9 * MB)], 0, "These files are 21 MB together. You can attach at most 20 MB at a time."],
  ])("refuses %#, in words for the person", async (files, extra, sentence) => {
    const failure = await attachments(files, extra).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(SpokenError);
    expect((failure as Error).message).toBe(sentence);
  });

  it("sends name and base64 only, up to the limits", async () => {
    const sent = await attachments([new File(["hi"], "a.txt", { type: "text/plain" }), sized("b.pdf", 20 * MB - 2)], 8);
    expect(sent[0]).toEqual({ name: "a.txt", base64: "aGk=" });
    expect(Object.keys(sent[1])).toEqual(["name", "base64"]);
  });

  it("holds a file with its type, or octet-stream without one", async () => {
    expect(await heldFile(new File(["hi"], "a.txt", { type: "text/plain" }))).toEqual({ name: "a.txt", base64: "aGk=", media_type: "text/plain" });
    expect((await heldFile(new File(["hi"], "blob"))).media_type).toBe("application/octet-stream");
  });
});

describe("shrinking pictures", () => {
  const drawing = (width: number, height: number, encodedAs: string | null) => {
    vi.stubGlobal("createImageBitmap", vi.fn(async () => ({ width, height })));
    const drawn: Array<[number, number]> = [];
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
      return { drawImage: () => drawn.push([this.width, this.height]) } as never;
    });
    const toBlob = vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((done: BlobCallback) => done(encodedAs === null ? null : new Blob(["small"], { type: encodedAs })));
    return { drawn, toBlob };
  };
  afterEach(() => vi.restoreAllMocks());

  it("brings the longest side down to 1,568 pixels in the same type at quality 0.9", async () => {
    const { drawn, toBlob } = drawing(3136, 1001, "image/jpeg");
    const photo = await heldPhoto(sized("photo.jpg", 1000, "image/jpeg"));
    expect(drawn).toEqual([[1568, 501]]);
    expect(toBlob.mock.calls[0].slice(1)).toEqual(["image/jpeg", 0.9]);
    expect(photo).toEqual({ name: "photo.jpg", base64: btoa("small"), media_type: "image/jpeg" });
  });

  it("renames the extension when the platform encodes another type", async () => {
    drawing(2000, 4000, "image/png");
    expect((await heldPhoto(sized("photo.webp", 1000, "image/webp"))).name).toBe("photo.png");
    expect((await heldPhoto(sized(".webp", 1000, "image/webp"))).name).toBe(".webp");
  });

  it.each([
    ["already small", 1568, 800, "image/png", "image/png"],
    ["not encodable", 4000, 800, null, "image/png"],
    ["not a picture type it shrinks", 4000, 800, "image/png", "image/gif"],
  ])("keeps a picture that is %s", async (_why, width, height, encodedAs, type) => {
    drawing(width, height, encodedAs);
    const photo = await heldPhoto(sized("p.img", 1000, type));
    expect(photo.base64.length).toBeGreaterThan(1000);
    expect(photo.media_type).toBe(type);
  });
});
