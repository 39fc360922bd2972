// Streams one agent reply, text and a growing table part, through the whole message path:
// conversation, turn, markdown with kit parts, reading, drawing.
import "../../src/styles/index.css";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { KitConversation, KitTurn, Markdown } from "../../src/kit";
import { startWords } from "../../src/words";

const CHUNK = 64;

/** A reply of exactly `length` characters: two paragraphs, a table part that keeps growing, a last line. */
function reply(length: number): string {
  const end = "]}}\n```\n\nThat is all.";
  let text =
    "Here is what I found in your **trips**: the costs per day, with the hotel and the train.\n\n" +
    "Most of it was paid by card; two rows are still open.\n\n```kit\n" +
    '{"type":"Table","props":{"label":"Trip costs","columns":[{"field":"day","label":"Day","format":"date"},{"field":"what","label":"What"},{"field":"cost","label":"Cost","align":"end","format":"number"}],"rows":[';
  for (let row = 0; ; row += 1) {
    const next = `${row ? "," : ""}{"id":"r${row}","day":"2026-0${1 + (row % 9)}-1${row % 10}","what":"Item number ${row}","cost":${(row * 13.7) % 900}}`;
    if (text.length + next.length + end.length > length) break;
    text += next;
  }
  return text + end + ".".repeat(length - text.length - end.length);
}

declare global {
  interface Window {
    __bench: { stream(chunks: number): { total: number; longest: number; early: number; late: number } };
  }
}

startWords();
const root = createRoot(document.getElementById("root")!);
const turns = [{ id: "a1", from: "agent" as const, text: "" }];

function draw(text: string, arriving: boolean) {
  root.render(
    <KitConversation turns={turns} working={arriving}>
      <KitTurn id="a1">
        <Markdown parts={{ arriving }}>{text}</Markdown>
      </KitTurn>
    </KitConversation>,
  );
}

window.__bench = {
  stream(chunks: number) {
    const text = reply(chunks * CHUNK);
    // Chunks that end among the table's rows 50 to 100 (past the engine's warm-up) and among its rows 550 to 600.
    const rowAt = (row: number) => text.indexOf(`{"id":"r${row}"`);
    const [early, late] = [
      [rowAt(50), rowAt(100)],
      [rowAt(550), rowAt(600)],
    ].map(([from, to]) => ({ from, to, times: [] as number[] }));
    let longest = 0;
    const start = performance.now();
    for (let chunk = 1; chunk <= chunks; chunk += 1) {
      const before = performance.now();
      flushSync(() => draw(text.slice(0, chunk * CHUNK), true));
      const spent = performance.now() - before;
      longest = Math.max(longest, spent);
      for (const stretch of [early, late]) if (stretch.from >= 0 && stretch.to >= 0 && chunk * CHUNK > stretch.from && chunk * CHUNK <= stretch.to) stretch.times.push(spent);
    }
    const mid = (times: number[]) => (times.length ? [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)] : NaN);
    const before = performance.now();
    flushSync(() => draw(text, false));
    longest = Math.max(longest, performance.now() - before);
    return { total: performance.now() - start, longest, early: mid(early.times), late: mid(late.times) };
  },
};
