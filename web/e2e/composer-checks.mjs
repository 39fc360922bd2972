// The chat's composer growing with its text, checked the same way in both engines: the tests hand
// in `run` (a script body, its value back, promises awaited) and `until` (a body polled until it
// gives something true).
import assert from "node:assert/strict";
import { frames } from "./long-chat-checks.mjs";

const BOX = `const box = document.querySelector(".chat-chat .ui-growing-text-input");`;
// Writes the text as typing does (the box's value, then an input event), then reports once drawn.
const write = (text) => `${BOX}
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, ${JSON.stringify(text)});
  box.dispatchEvent(new Event("input", { bubbles: true }));
  return true;`;
const MEASURE = `${BOX}
  const style = getComputedStyle(box);
  return { height: box.getBoundingClientRect().height, line: parseFloat(style.lineHeight),
           padding: parseFloat(style.paddingTop) + parseFloat(style.paddingBottom),
           // The least and most heights as drawn: the padding comes on top of them outside the app's theme.
           least: parseFloat(style.minHeight), most: parseFloat(style.maxHeight),
           outside: style.boxSizing === "border-box" ? 0 : parseFloat(style.paddingTop) + parseFloat(style.paddingBottom),
           scrolls: box.scrollHeight > box.clientHeight + 1, value: box.value };`;

/** From two lines it grows a line at a time to ten, then scrolls, and shrinks back as text goes. */
export async function growsWithItsText(run, until) {
  await until(`${BOX} return box !== null && document.fonts.status === "loaded";`);
  const shown = async (text) => {
    await run(write(text));
    await run(frames(4));
    const got = await run(MEASURE);
    assert.equal(got.value, text);
    return got;
  };
  const lines = (count) => Array.from({ length: count }, (_, at) => `line ${at + 1}`).join("\n");
  const near = (got, count, what) =>
    assert.ok(Math.abs(got.height - (count * got.line + got.padding)) <= count * 0.5, `${what}: ${got.height} px, not ${count} lines of ${got.line} px`);

  // Its least and most heights are the style sheet's (two and ten lines, in lh as the engine rounds it).
  const at = (got, height, what) => assert.ok(Math.abs(got.height - height) <= 1, `${what}: ${got.height} px, not ${height}`);
  const empty = await shown("");
  at(empty, empty.least + empty.outside, "empty");
  at(await shown("one line"), empty.least + empty.outside, "one line");
  near(await shown(lines(5)), 5, "five lines");
  // A line break at the end starts a line of its own.
  near(await shown(`${lines(5)}\n`), 6, "five lines and a break");
  const long = await shown(lines(30));
  at(long, long.most + long.outside, "thirty lines");
  assert.ok(long.scrolls, "thirty lines scroll inside the box");
  const wrapped = await shown("word ".repeat(200).trim());
  assert.ok(wrapped.height > 2 * wrapped.line + wrapped.padding + 1, `a long line wraps and grows the box: ${wrapped.height} px`);
  at(await shown(""), empty.least + empty.outside, "emptied");
}
