// Whether the page has come to rest, for a test about to read colours, boxes or pixels: its fonts
// loaded, every animation and transition that has an end finished (looping ones go on for ever and
// are left out, with what they move), and the boxes the same over `frames` frames. One function
// expression, run inside the page by every harness (Playwright, WebDriver, the shell's control
// socket, the window tests); settled.mjs and the window tests call it until it says so. Each wait
// in it is bounded, so a page that will not settle is told, and asked again, never waited on alone.
(async ({ selector = null, frames = 2 } = {}) => {
  const BOUND_MS = 5000;
  const within = (promise) =>
    new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), BOUND_MS);
      promise.then(
        () => (clearTimeout(timer), resolve(true)),
        () => (clearTimeout(timer), resolve(true)),
      );
    });
  const documents = (root = document, out = []) => {
    out.push(root);
    for (const frame of root.querySelectorAll("iframe")) {
      let inner = null;
      try {
        inner = frame.contentDocument;
      } catch {
        // Another origin's: not ours to read.
      }
      if (inner) documents(inner, out);
    }
    return out;
  };
  const endless = (animation) => !Number.isFinite(animation.effect?.getComputedTiming().endTime ?? Infinity);
  const animations = () => documents().flatMap((each) => each.getAnimations?.() ?? []);
  const moving = () => animations().filter((animation) => (animation.pending || animation.playState === "running") && !endless(animation));
  const named = (animation) => {
    const target = animation.effect?.target;
    const where = target ? target.tagName.toLowerCase() + (target.className && typeof target.className === "string" ? "." + target.className.trim().split(/\s+/).join(".") : "") : "?";
    return (animation.animationName || animation.transitionProperty || animation.id || "animation") + " on " + where;
  };
  // Where every element is, less what a looping animation carries.
  const shape = () => {
    const carried = new Set();
    for (const animation of animations()) {
      const target = animation.effect?.target;
      if (!target || animation.playState !== "running" || !endless(animation)) continue;
      carried.add(target);
      for (const inner of target.querySelectorAll("*")) carried.add(inner);
    }
    const parts = [];
    for (const each of documents()) {
      const root = each.documentElement;
      const view = each.defaultView;
      parts.push(`${view?.innerWidth}x${view?.innerHeight} ${root.scrollWidth}x${root.scrollHeight}@${view?.scrollX},${view?.scrollY}`);
      for (const element of each.querySelectorAll(selector ?? "*")) {
        if (carried.has(element)) continue;
        const box = element.getBoundingClientRect();
        parts.push(`${box.x},${box.y},${box.width},${box.height}`);
      }
    }
    return parts.join(";");
  };
  const frame = () => within(new Promise((done) => requestAnimationFrame(() => done())));

  if (!(await within(document.fonts.ready)) || document.fonts.status !== "loaded") return { settled: false, why: "fonts still loading" };
  // Styles brought up to date first: a transition starts only when they are.
  for (const each of documents()) each.documentElement.getBoundingClientRect();
  const running = moving();
  if (running.length > 0 && !(await within(Promise.all(running.map((animation) => animation.finished))))) {
    return { settled: false, why: "still running: " + moving().map(named).join(", ") };
  }
  const before = shape();
  for (let count = 0; count < frames; count++) if (!(await frame())) return { settled: false, why: "no frame drawn" };
  const after = moving();
  if (after.length > 0) return { settled: false, why: "started meanwhile: " + after.map(named).join(", ") };
  if (shape() !== before) return { settled: false, why: `boxes moved within ${frames} frames` };
  return { settled: true, why: "" };
})
