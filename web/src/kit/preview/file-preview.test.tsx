import { cleanup, render } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { ViewWatchContext } from "../contexts";
import { decodeBase64, decodeText, FilePreview, fileKindOf, LONGEST_SHOWN_TEXT, sniffedCharset } from "./file-preview";

beforeAll(() => startWords());
afterEach(cleanup);

const base64Of = (bytes: number[]) => btoa(String.fromCharCode(...bytes));
const ascii = (text: string) => [...text].map((char) => char.charCodeAt(0));

function shown(file: { base64: string; media_type: string }, unshown?: string) {
  const watch = { problem: vi.fn() };
  const { container } = render(
    <ViewWatchContext.Provider value={watch}>
      <FilePreview file={file} title="notes" unshown={unshown} />
    </ViewWatchContext.Provider>,
  );
  return { container, problems: watch.problem.mock.calls };
}

describe("FilePreview", () => {
  it.each([
    ["application/pdf", "pdf"],
    ["Image/PNG", "picture"],
    ["text/html; charset=utf-8", "page"],
    [" text/csv ", "text"],
    ["text/calendar", "text"],
    ["application/zip", null],
    ["text/javascript", null],
  ])("knows %s as %s", (type, kind) => {
    expect(fileKindOf(type)).toBe(kind);
  });

  it.each([
    [{ base64: "data:text/plain;base64,aGk=", media_type: "text/plain" }, "error", "The file notes can't be shown: its base64 is not base64. Pass the bytes alone, without a data: prefix."],
    [{ base64: "aGk=", media_type: undefined as unknown as string }, "warn", "The file notes can't be shown: it has no media_type. Pass { base64, media_type }."],
    [{ base64: "aGk=", media_type: "application/zip" }, "warn", "The file notes can't be shown in place: application/zip is not a kind FilePreview shows."],
  ])("shows what it can't show as not shown, and says why", (file, level, text) => {
    const { container, problems } = shown(file, "Open elsewhere");
    expect(problems).toEqual([[level, text]]);
    const empty = container.querySelector(".ui-file-preview.ui-empty-state");
    expect(empty?.textContent).toContain("This file can't be shown here.");
    expect(empty?.textContent).toContain("Open elsewhere");
  });

  it("shows text in its charset, capped", () => {
    const { container } = shown({ base64: base64Of([0x63, 0x61, 0x66, 0xe9]), media_type: "text/plain; charset=ISO-8859-1" });
    expect(container.querySelector("[data-shows=text] pre.ui-file-preview-text")?.textContent).toBe("café");
    const long = decodeText(new Uint8Array(LONGEST_SHOWN_TEXT + 10).fill(0x61), null);
    expect(long.length).toBe(LONGEST_SHOWN_TEXT + 10);
  });

  it("reads a page's charset from a meta tag in its first 1,024 bytes", () => {
    const page = (padding: number) => new Uint8Array([...ascii(`<html><head>${" ".repeat(padding)}<meta charset="iso-8859-2"></head><body>`), 0xe8, ...ascii("</body></html>")]);
    expect(sniffedCharset(page(0))).toBe("iso-8859-2");
    expect(sniffedCharset(page(1_100))).toBeNull();
    expect(decodeText(page(0), sniffedCharset(page(0)))).toContain("č");
    expect(decodeText(new Uint8Array([0x61]), "no-such-charset")).toBe("a");
  });

  it("accepts standard Base64 only", () => {
    expect(decodeBase64("aGk=")).toEqual(new Uint8Array([0x68, 0x69]));
    expect(decodeBase64("aG\nk=")).toEqual(new Uint8Array([0x68, 0x69]));
    expect(decodeBase64("aGk_")).toBeNull();
    expect(decodeBase64("data:,x")).toBeNull();
  });
});
