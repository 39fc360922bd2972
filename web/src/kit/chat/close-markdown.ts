// Completes half-written markdown so a reply still streaming in draws sensibly.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const HEADING = /^ {0,3}#{1,6}(?:\s|$)/;
const QUOTE = /^ {0,3}>/;
const LIST_ITEM = /^\s*(?:[-*+]|\d{1,9}[.)])(?:\s|$)/;
const blank = (line: string) => line.trim() === "";
const isBlankChar = (char: string | undefined) => char === undefined || /\s/.test(char);

function endsInsideFence(lines: readonly string[]): boolean {
  let open: { char: string; length: number } | null = null;
  for (const line of lines) {
    const fence = FENCE.exec(line);
    if (!fence) continue;
    const run = fence[1];
    if (open === null) open = { char: run[0], length: run.length };
    else if (run[0] === open.char && run.length >= open.length && blank(line.slice(fence[0].length))) open = null;
  }
  return open !== null;
}

function startsBlock(lines: readonly string[], index: number): boolean {
  if (index === 0) return true;
  const before = lines[index - 1];
  const line = lines[index];
  if (blank(before) || FENCE.test(before) || HEADING.test(before)) return true;
  if (QUOTE.test(line) && !QUOTE.test(before)) return true;
  return LIST_ITEM.test(line) || HEADING.test(line);
}

interface Marker {
  length: number;
  at: number;
}

function runAt(text: string, at: number, char: string): number {
  let end = at;
  while (text[end] === char) end++;
  return end - at;
}

function repair(block: string): string {
  let text = block;
  let code: { length: number; at: number } | null = null;
  const open: Marker[] = [];
  let bracket = -1;
  let dropped: { from: number; to: number } | null = null;
  let index = 0;
  while (index < text.length) {
    const char = text[index];
    if (code !== null) {
      if (char === "`") {
        const length = runAt(text, index, "`");
        if (length === code.length) code = null;
        index += length;
      } else index++;
      continue;
    }
    if (char === "\\") {
      index += 2;
      continue;
    }
    if (char === "`") {
      const length = runAt(text, index, "`");
      code = { length, at: index };
      index += length;
      continue;
    }
    if (char === "*") {
      const length = runAt(text, index, "*");
      let left = length;
      if (!isBlankChar(text[index - 1])) {
        while (open.length > 0 && left >= open[open.length - 1].length) left -= open.pop()!.length;
      }
      const end = index + length;
      if (left > 0 && !isBlankChar(text[end])) open.push({ length: left >= 2 ? 2 : 1, at: end - left });
      else if (left > 0 && end === text.length) dropped = { from: end - left, to: end };
      index = end;
      continue;
    }
    if (char === "[") {
      bracket = index;
      index++;
      continue;
    }
    if (char === "]" && text[index + 1] === "(" && bracket >= 0) {
      if (!text.includes(")", index + 2)) {
        // An address still arriving: keep only the link's words.
        text = text.slice(0, bracket) + text.slice(bracket + 1, index);
        for (const marker of open) if (marker.at > bracket) marker.at--;
        break;
      }
      bracket = -1;
      index += 2;
      continue;
    }
    index++;
  }
  if (dropped) text = text.slice(0, dropped.from) + text.slice(dropped.to);
  if (code !== null) {
    if (code.at + code.length >= text.length) text = text.slice(0, code.at);
    else text += "`".repeat(code.length);
  }
  while (open.length > 0 && blank(text.slice(open[open.length - 1].at + open[open.length - 1].length))) {
    const bare = open.pop()!;
    text = text.slice(0, bare.at) + text.slice(bare.at + bare.length);
  }
  if (open.length === 0) return text;
  const closing = open
    .reverse()
    .map((marker) => "*".repeat(marker.length))
    .join("");
  // Closers go before trailing blanks: "**bold **" would not draw as bold.
  const body = text.replace(/\s+$/, "");
  return body + closing + text.slice(body.length);
}

/** The text with its last block's open code span, emphasis and link address closed or dropped. */
export function closeOpenMarkdown(text: string): string {
  if (typeof text !== "string" || text === "") return typeof text === "string" ? text : "";
  const lines = text.split("\n");
  if (endsInsideFence(lines)) return text;
  let start = lines.length - 1;
  while (!startsBlock(lines, start)) start--;
  const before = lines.slice(0, start).join("\n");
  const block = repair(lines.slice(start).join("\n"));
  return start === 0 ? block : `${before}\n${block}`;
}
