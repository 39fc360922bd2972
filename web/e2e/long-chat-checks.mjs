// Long conversations on the kit's chat page, checked the same way in both engines: the tests hand
// in `run` (a script body, its value back, promises awaited), `until` (a body polled until it gives
// something true) and `settle` (until the page is at rest, settled.mjs).
import assert from "node:assert/strict";
import { PATIENCE_MS } from "./patience.mjs";

/** Frames, not time: the page settles in a few of them however fast the machine is. */
export const frames = (count) => `return new Promise((done) => { let left = ${count}; const step = () => (--left <= 0 ? done(true) : requestAnimationFrame(step)); requestAnimationFrame(step); });`;

/**
 * A long windowed list on the page: the section that holds it (hidden to hide it), its scroll box,
 * an entry, the attribute that numbers the entries from 1, and when it is all there.
 */
const list = ({ section, box, entry, at, ready }) => ({
  section,
  box: `const box = document.querySelector("${section} ${box}");`,
  entry,
  at,
  ready: `return ${ready} && document.fonts.status === "loaded";`,
});

/** The Helper's 1,500 turns. */
export const TURNS = list({ section: ".chat-long", box: ".ui-chat-scroll", entry: ".ui-chat-turn", at: "aria-posinset", ready: `document.querySelector(".chat-long .ui-chat-turn[aria-posinset='1500']") !== null` });
/** 1,500 messages in bubbles. */
export const BUBBLES = list({ section: ".chat-long-bubbles", box: ".ui-chat-scroll", entry: ".ui-bubbles-entry", at: "data-key", ready: `document.querySelector(".chat-long-bubbles .ui-chat-scroll[data-ready] .ui-bubbles-entry[data-key='1500']") !== null` });

const BOX = TURNS.box;
export const LONG_READY = TURNS.ready;

// Where the view stands: how far from the end, which entries are drawn, the first one whose top is
// in view and where, relative to the box.
export const viewOf = ({ box, entry, at }) => `${box}
  const boxTop = box.getBoundingClientRect().top;
  const entries = [...box.querySelectorAll("${entry}")].map((each) => ({ at: Number(each.getAttribute("${at}")), top: each.getBoundingClientRect().top - boxTop }));
  const first = entries.filter((each) => each.top >= -0.5).sort((a, b) => a.top - b.top)[0] ?? null;
  return { fromEnd: box.scrollHeight - box.clientHeight - box.scrollTop, scrollTop: box.scrollTop, drawn: entries.map((each) => each.at), first, tops: Object.fromEntries(entries.map((each) => [each.at, each.top])) };`;
const VIEW = viewOf(TURNS);

// Where the view stands once nothing moves: the entries measured, the scroll kept, arrivals played.
async function settled(run, settle, view = VIEW) {
  await settle();
  return run(view);
}

// Where the view stands once it shows an entry again. Shown again, the list reads where its box
// stands in the frame after, and draws what is there in a render after that: at rest is not yet
// drawn on a busy machine, so the wait is for an entry in view, bounded.
async function shownAgain(run, settle, view) {
  const end = Date.now() + PATIENCE_MS;
  for (;;) {
    const seen = await settled(run, settle, view);
    if (seen.first !== null || Date.now() > end) return seen;
  }
}

/** Starts at the end, drawing a window of turns near it. */
export async function startsAtTheEnd(run, until, settle) {
  await until(LONG_READY);
  const view = await settled(run, settle);
  assert.ok(view.fromEnd <= 2, `${view.fromEnd} px from the end`);
  assert.equal(Math.max(...view.drawn), 1500);
  assert.ok(view.drawn.length < 60, `${view.drawn.length} turns drawn`);
}

// Scrolled to the top until the first entry is there: each time the entries that come in above
// are measured, and the view holds still on the entry it shows.
async function reachesTheFirst(run, settle, shown = TURNS) {
  const view = viewOf(shown);
  for (let step = 0; step < 200; step++) {
    await run(`${shown.box} box.scrollTop = 0;`);
    const seen = await settled(run, settle, view);
    if (seen.scrollTop === 0 && seen.first?.at === 1 && Math.abs(seen.first.top) <= 1) return;
    assert.ok(step < 199, `never reached the first entry: ${JSON.stringify(seen.first)} at ${seen.scrollTop}`);
  }
}

/**
 * Scrolling up: the turn in view stays where it was while the turns above it are measured, and the
 * way up reaches the first turn; turns that scroll in do not play their arrival, and a turn in view
 * can be found in the page.
 */
export async function scrollsUpToTheFirstTurn(run, until, settle) {
  await until(LONG_READY);
  await settle();
  // Every arrival played from here on, by the turn's place.
  await run(`${BOX} window.__arrivals = []; box.addEventListener("animationstart", (event) => { if (event.animationName === "ui-chat-arrive") window.__arrivals.push(Number(event.target.getAttribute("aria-posinset"))); }); return true;`);
  // Halfway up no turn was measured yet: each step up measures the turns that come in above.
  await run(`${BOX} box.scrollTop = box.scrollHeight / 2;`);
  for (let step = 0; step < 3; step++) {
    const start = await settled(run, settle);
    await run(`${BOX} box.scrollTop -= 300;`);
    const moved = await settled(run, settle);
    const kept = start.first.at;
    assert.ok(Math.abs(moved.tops[kept] - (start.first.top + 300)) <= 1, `turn ${kept} went from ${start.first.top} to ${moved.tops[kept]} instead of 300 px lower`);
  }
  await reachesTheFirst(run, settle);
  const top = await run(`${BOX}
    const first = box.querySelector(".ui-chat-turn[aria-posinset='1']");
    return { scrolledIn: first.parentElement.hasAttribute("data-scrolled-in"), arrivals: window.__arrivals, found: window.find("Question 1: what"), text: first.textContent };`);
  assert.deepEqual(top, { scrolledIn: true, arrivals: [], found: true, text: "YouQuestion 1: what is left to do for the kitchen?" });
}

// Two moments to be hidden at: after a pause, and just after a scroll, while the list may still
// read where the box stands. The pause is a person's, not a wait for the page: it outlasts the
// list's own read at the end of a scroll (a page timer fires after those set before it with a
// shorter delay), so the list has taken the scroll as ended when the box is hidden.
const PAUSE_MS = 500;
/** A person's pause, in the page: a script body whose value comes after it. */
export const PAUSE = `return new Promise((done) => setTimeout(() => done(true), ${PAUSE_MS}));`;
const hideAfterAPause = (shown, view) => `${shown.box}
  return new Promise((done) => setTimeout(() => {
    const seen = (() => { ${view} })();
    document.querySelector("${shown.section}").style.display = "none";
    done(seen);
  }, ${PAUSE_MS}));`;
const hideJustAfterAScroll = (shown, view) => `${shown.box}
  return new Promise((done) => {
    box.addEventListener("scroll", () => {
      const seen = (() => { ${view} })();
      document.querySelector("${shown.section}").style.display = "none";
      done(seen);
    }, { once: true });
    box.scrollTop -= 1;
  });`;

/**
 * Hidden for a while (another view shown in its place) and shown again away from its end, after a
 * pause or just after a scroll, it comes back to the entry it showed, drawn, and the way up to the
 * first entry goes on from there.
 */
const placeKeptWhileHidden = (shown) => async (run, until, settle) => {
  const view = viewOf(shown);
  await until(shown.ready);
  for (const [how, hide] of [
    ["hidden after a pause", hideAfterAPause],
    ["hidden just after a scroll", hideJustAfterAScroll],
  ]) {
    await settle();
    await run(`${shown.box} box.scrollTop -= 3000;`);
    await settle();
    const before = await run(hide(shown, view));
    await run(frames(3));
    await run(`document.querySelector("${shown.section}").style.display = ""; return true;`);
    const after = await shownAgain(run, settle, view);
    assert.equal(after.first?.at, before.first.at, `${how}: entry ${before.first.at} at ${before.first.top} px before (scrolled ${before.scrollTop}), then ${JSON.stringify(after.first)} at ${after.scrollTop} with ${Math.min(...after.drawn)} to ${Math.max(...after.drawn)} drawn`);
    assert.ok(Math.abs(after.first.top - before.first.top) <= 1, `${how}: entry ${before.first.at} moved from ${before.first.top} to ${after.first.top}`);
  }
  await reachesTheFirst(run, settle, shown);
};
export const keepsItsPlaceWhileHidden = placeKeptWhileHidden(TURNS);
export const bubblesKeepTheirPlaceWhileHidden = placeKeptWhileHidden(BUBBLES);

/** At their end when hidden, bubbles shown again are at their end, with a message that came meanwhile. */
export async function bubblesFollowWhatCameWhileHidden(run, until, settle) {
  const view = viewOf(BUBBLES);
  await until(BUBBLES.ready);
  await settle();
  const before = await run(hideAfterAPause(BUBBLES, view));
  assert.ok(before.fromEnd <= 2, `${before.fromEnd} px from the end before`);
  await run(frames(3));
  await run(`window.__bubblesAppend(); return true;`);
  await run(frames(3));
  await run(`document.querySelector("${BUBBLES.section}").style.display = ""; return true;`);
  const after = await settled(run, settle, view);
  assert.ok(after.fromEnd <= 2, `${after.fromEnd} px from the end`);
  assert.equal(Math.max(...after.drawn), 1501);
}

/** At the end it stays there while the last reply grows and when a turn comes; away from it, still. */
export async function followsTheEndOnly(run, until, settle) {
  await until(LONG_READY);
  await settle();
  for (let step = 0; step < 4; step++) {
    await run(`window.__longGrow();`);
    await run(frames(3));
  }
  await run(`window.__longAppend();`);
  let view = await settled(run, settle);
  assert.ok(view.fromEnd <= 2, `${view.fromEnd} px from the end`);
  assert.equal(Math.max(...view.drawn), 1501);
  await run(`${BOX} box.scrollTop -= 500;`);
  const away = await settled(run, settle);
  await run(`window.__longGrow();`);
  await run(`window.__longAppend();`);
  view = await settled(run, settle);
  assert.ok(Math.abs(view.tops[away.first.at] - away.first.top) <= 1, `turn ${away.first.at} moved from ${away.first.top} to ${view.tops[away.first.at]}`);
  assert.ok(view.fromEnd > 400, `pulled to ${view.fromEnd} px from the end`);
}

/**
 * A screen reader's caret, or the focus it gives, on the first turn drawn brings in the turns above
 * it, whatever holds it: the turn's plain text, or the fold of its steps (focused without the
 * browser scrolling to it, as a reader's focus may be given). The way up never ends at the turns
 * that happen to be drawn.
 */
export async function bringsInEarlierTurnsUnderTheCaret(run, until, settle) {
  await until(LONG_READY);
  const firstDrawn = async () => Math.min(...(await settled(run, settle)).drawn);
  const ways = [
    [
      "the caret at a turn's first word",
      (at) => `${BOX}
        const words = box.querySelector(".ui-chat-turn[aria-posinset='${at}'] .ui-chat-message");
        const walker = document.createTreeWalker(words, NodeFilter.SHOW_TEXT);
        const text = walker.nextNode();
        document.getSelection().collapse(text, 0);
        return true;`,
    ],
    [
      "the focus on a fold of steps",
      (at) => `${BOX}
        const agent = [...box.querySelectorAll(".ui-chat-turn")].filter((turn) => Number(turn.getAttribute("aria-posinset")) >= ${at} && turn.querySelector(".ui-agent-steps-toggle"))
          .sort((a, b) => Number(a.getAttribute("aria-posinset")) - Number(b.getAttribute("aria-posinset")))[0];
        agent.querySelector(".ui-agent-steps-toggle").focus({ preventScroll: true });
        return true;`,
    ],
  ];
  for (const [how, put] of ways) {
    for (let step = 0; step < 3; step++) {
      const first = await firstDrawn();
      assert.equal(await run(put(first)), true);
      const after = await firstDrawn();
      assert.ok(after < first, `${how}: turn ${first} was the first drawn and still is (${after})`);
    }
  }
  await run(`document.getSelection().removeAllRanges(); document.activeElement?.blur(); return true;`);
}
