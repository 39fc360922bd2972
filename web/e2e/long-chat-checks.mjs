// A conversation of 1,500 turns on the kit's chat page, checked the same way in both engines: the
// tests hand in `run` (a script body, its value back, promises awaited), `until` (a body polled
// until it gives something true) and `settle` (until the page is at rest, settled.mjs).
import assert from "node:assert/strict";

const BOX = `const box = document.querySelector(".chat-long .ui-chat-scroll");`;
/** Frames, not time: the page settles in a few of them however fast the machine is. */
export const frames = (count) => `return new Promise((done) => { let left = ${count}; const step = () => (--left <= 0 ? done(true) : requestAnimationFrame(step)); requestAnimationFrame(step); });`;
export const LONG_READY = `return document.querySelector(".chat-long .ui-chat-turn[aria-posinset='1500']") !== null && document.fonts.status === "loaded";`;

// Where the view stands: how far from the end, which turns are drawn, the first one whose top is in
// view and where, relative to the box.
const VIEW = `${BOX}
  const boxTop = box.getBoundingClientRect().top;
  const turns = [...box.querySelectorAll(".ui-chat-turn")].map((turn) => ({ at: Number(turn.getAttribute("aria-posinset")), top: turn.getBoundingClientRect().top - boxTop }));
  const first = turns.filter((turn) => turn.top >= -0.5).sort((a, b) => a.top - b.top)[0] ?? null;
  return { fromEnd: box.scrollHeight - box.clientHeight - box.scrollTop, scrollTop: box.scrollTop, drawn: turns.map((turn) => turn.at), first, tops: Object.fromEntries(turns.map((turn) => [turn.at, turn.top])) };`;

// Where the view stands once nothing moves: the turns measured, the scroll kept, arrivals played.
async function settled(run, settle) {
  await settle();
  return run(VIEW);
}

/** Starts at the end, drawing a window of turns near it. */
export async function startsAtTheEnd(run, until, settle) {
  await until(LONG_READY);
  const view = await settled(run, settle);
  assert.ok(view.fromEnd <= 2, `${view.fromEnd} px from the end`);
  assert.equal(Math.max(...view.drawn), 1500);
  assert.ok(view.drawn.length < 60, `${view.drawn.length} turns drawn`);
}

// Scrolled to the top until the first turn is there: each time the turns that come in above are
// measured, and the view holds still on the turn it shows.
async function reachesTheFirstTurn(run, settle) {
  for (let step = 0; step < 200; step++) {
    await run(`${BOX} box.scrollTop = 0;`);
    const view = await settled(run, settle);
    if (view.scrollTop === 0 && view.first?.at === 1 && Math.abs(view.first.top) <= 1) return;
    assert.ok(step < 199, `never reached the first turn: ${JSON.stringify(view.first)} at ${view.scrollTop}`);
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
  await reachesTheFirstTurn(run, settle);
  const top = await run(`${BOX}
    const first = box.querySelector(".ui-chat-turn[aria-posinset='1']");
    return { scrolledIn: first.parentElement.hasAttribute("data-scrolled-in"), arrivals: window.__arrivals, found: window.find("Question 1: what"), text: first.textContent };`);
  assert.deepEqual(top, { scrolledIn: true, arrivals: [], found: true, text: "YouQuestion 1: what is left to do for the kitchen?" });
}

/**
 * Hidden for a while (another view shown in its place) and shown again away from its end, it comes
 * back to the turn it showed, drawn, and the way up to the first turn goes on from there.
 */
export async function keepsItsPlaceWhileHidden(run, until, settle) {
  await until(LONG_READY);
  await settle();
  await run(`${BOX} box.scrollTop -= 3000;`);
  await settle();
  // Hidden just after a scroll, while the list may still read where the box stands.
  const before = await run(`${BOX}
    return new Promise((done) => {
      box.addEventListener("scroll", () => {
        const view = (() => { ${VIEW} })();
        document.querySelector(".chat-long").style.display = "none";
        done(view);
      }, { once: true });
      box.scrollTop -= 1;
    });`);
  await run(frames(3));
  await run(`document.querySelector(".chat-long").style.display = ""; return true;`);
  const after = await settled(run, settle);
  assert.equal(after.first?.at, before.first.at, `turn ${before.first.at} at ${before.first.top} px before, then ${JSON.stringify(after.first)} at ${after.scrollTop}`);
  assert.ok(Math.abs(after.first.top - before.first.top) <= 1, `turn ${before.first.at} moved from ${before.first.top} to ${after.first.top}`);
  await reachesTheFirstTurn(run, settle);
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
