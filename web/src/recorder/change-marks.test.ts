import { afterEach, describe, expect, it } from "vitest";
import { changedElements, fnv1a, markLanded, referenceOf, signedChildren, watchNewBuild, type WatchWorld } from "./change-marks";

afterEach(() => {
  document.body.innerHTML = "";
});

describe("fnv1a", () => {
  it.each([
    ["", 2166136261],
    ["a", 0xe40c292c],
    ["foobar", 0xbf9cf968],
    // UTF-16 code units, not bytes: each half of a surrogate pair counts once.
    ["é", fnv1a(String.fromCharCode(0xe9))],
    ["😀", (() => {
      let hash = 2166136261;
      for (const unit of [0xd83d, 0xde00]) hash = Math.imul(hash ^ unit, 16777619) >>> 0;
      return hash;
    })()],
  ])("of %j is %d", (text, hash) => {
    expect(fnv1a(text)).toBe(hash);
  });
});

function host(html: string): HTMLElement {
  const element = document.createElement("article");
  element.setAttribute("data-drawn", "d1");
  element.innerHTML = html;
  document.body.append(element);
  return element;
}

const landed = (root: Element) => Array.from(root.querySelectorAll("[data-landed]")).map((element) => element.id);

describe("changed elements", () => {
  const changes = (beforeHtml: string, afterHtml: string) => {
    const root = host(beforeHtml);
    const before = referenceOf(signedChildren(root));
    root.innerHTML = afterHtml;
    return changedElements(before, signedChildren(root)).map((element) => element.id);
  };

  it.each([
    ["nothing changed", `<ul id="l"><li id="a">A</li><li id="b">B</li></ul>`, `<ul id="l"><li id="a">A</li><li id="b">B</li></ul>`, []],
    ["a changed text marks its element only", `<ul id="l"><li id="a">A</li><li id="b">B</li></ul>`, `<ul id="l"><li id="a">A</li><li id="b">Bee</li></ul>`, ["b"]],
    ["a new row is marked, its neighbours not", `<ul id="l"><li id="a">A</li></ul>`, `<ul id="l"><li id="a">A</li><li id="n">New</li></ul>`, ["n"]],
    ["a moved row is not a change", `<ul id="l"><li id="a">A</li><li id="b">B</li></ul>`, `<ul id="l"><li id="b">B</li><li id="a">A</li></ul>`, []],
    ["an element whose own text is new is marked whole", `<div id="d"><h2 id="h">Old</h2><p id="p">Body</p></div>`, `<div id="d">Now<h2 id="h">Old</h2><p id="p">Body</p></div>`, ["d"]],
    ["a new tag all through is marked at the top", `<div id="d"><p id="p">X</p></div>`, `<section id="s"><p id="q">Y</p></section>`, ["s"]],
    ["arriving elements are left to their own arrival", `<ul id="l"><li id="a">A</li></ul>`, `<ul id="l"><li id="a">A</li><li id="n" data-ui-arriving>New</li></ul>`, []],
    ["nested views are left out", `<div id="d"><p id="p">X</p><article data-drawn="d2"><p>inner</p></article></div>`, `<div id="d"><p id="p">X</p><article data-drawn="d2"><p>changed</p></article></div>`, []],
    ["two equal rows where there was one: only one is new", `<ul id="l"><li id="a">A</li></ul>`, `<ul id="l"><li id="a">A</li><li id="a2">A</li></ul>`, ["a2"]],
  ])("%s", (_name, beforeHtml, afterHtml, marked) => {
    expect(changes(beforeHtml, afterHtml)).toEqual(marked);
  });
});

class World implements WatchWorld {
  frames: Array<() => void> = [];
  timers: Array<{ ms: number; run: () => void; gone: boolean }> = [];
  requestFrame(callback: () => void) {
    this.frames.push(callback);
    return () => void (this.frames = this.frames.filter((frame) => frame !== callback));
  }
  later(ms: number, run: () => void) {
    const timer = { ms, run, gone: false };
    this.timers.push(timer);
    return () => void (timer.gone = true);
  }
  frame() {
    const frames = this.frames;
    this.frames = [];
    for (const frame of frames) frame();
  }
  fire(ms: number) {
    for (const timer of this.timers.filter((entry) => entry.ms === ms && !entry.gone)) {
      timer.gone = true;
      timer.run();
    }
  }
}

const mutations = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the watch after a new build", () => {
  it("marks each change once per frame for a second, then stops", async () => {
    const root = host(`<ul id="l"><li id="a">A</li><li id="b">B</li><li id="k">Kept</li></ul>`);
    const world = new World();
    watchNewBuild(root, world);
    root.querySelector("#b")!.textContent = "Bee";
    root.querySelector("#a")!.textContent = "Ay";
    await mutations();
    expect(world.frames).toHaveLength(1);
    world.frame();
    expect(landed(root)).toEqual(["a", "b"]);
    // The new signatures are the reference for the next change.
    root.querySelector("ul")!.insertAdjacentHTML("beforeend", `<li id="c">C</li>`);
    await mutations();
    world.frame();
    expect(landed(root)).toEqual(["a", "b", "c"]);
    world.fire(1_000);
    root.querySelector("ul")!.insertAdjacentHTML("beforeend", `<li id="d">D</li>`);
    await mutations();
    expect(world.frames).toHaveLength(0);
  });

  it("keeps a mark until the element's own animation ends, or 5,000 ms", () => {
    const root = host(`<p id="p">x</p><p id="q">y</p>`);
    const world = new World();
    const [p, q] = [root.querySelector("#p")!, root.querySelector("#q")!];
    markLanded(p, world.later.bind(world));
    markLanded(q, world.later.bind(world));
    // An animation of something inside does not end the mark.
    const inner = document.createElement("b");
    p.append(inner);
    inner.dispatchEvent(new Event("animationend", { bubbles: true }));
    expect(p.hasAttribute("data-landed")).toBe(true);
    p.dispatchEvent(new Event("animationcancel"));
    expect(p.hasAttribute("data-landed")).toBe(false);
    world.fire(5_000);
    expect(q.hasAttribute("data-landed")).toBe(false);
  });
});

describe("signatures", () => {
  it("hash the tag and direct texts for the own signature, and own with the children's for the whole", () => {
    const root = host(`<li> Milk <b>2</b> litres </li><p></p>`);
    const [li, p] = signedChildren(root);
    expect(li.own).toBe(fnv1a("LI|Milk|litres"));
    expect(li.children[0].own).toBe(fnv1a("B|2"));
    expect(li.whole).toBe(fnv1a(`${li.own}|${li.children[0].whole}`));
    expect(p.whole).toBe(fnv1a(`${fnv1a("P")}|`));
  });
});

// A small seeded generator, so a failing sequence can be run again.
function randomFrom(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const below = (count: number) => Math.floor(next() * count);
  return { next, below, pick: <T,>(list: readonly T[]): T => list[below(list.length)] };
}

type Random = ReturnType<typeof randomFrom>;

describe("the watch keeps signatures as a full signing would", () => {
  // Few texts and tags, so equal rows (and equal signatures) come up often.
  const TEXTS = ["A", "B", " ", "", "A B"];
  const TAGS = ["div", "p", "span"];
  let made = 0;
  const grow = (random: Random, depth: number): Element => {
    const element = document.createElement(random.pick(TAGS));
    element.id = `e${made++}`;
    const parts = random.below(depth > 0 ? 4 : 2);
    for (let at = 0; at < parts; at++) {
      if (depth > 0 && random.next() < 0.6) element.append(grow(random, depth - 1));
      else element.append(random.pick(TEXTS));
    }
    return element;
  };
  const copy = (element: Element): Element => {
    const twin = element.cloneNode(true) as Element;
    for (const inner of [twin, ...twin.querySelectorAll("*")]) {
      inner.id = `e${made++}`;
      inner.removeAttribute("data-landed");
    }
    return twin;
  };

  type World2 = { root: HTMLElement; outside: Element[] };
  const within = (root: Element) => Array.from(root.querySelectorAll("*"));
  const texts = (root: Element) => {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const found: Text[] = [];
    while (walker.nextNode()) found.push(walker.currentNode as Text);
    return found;
  };
  const placeIn = (random: Random, parent: Element, node: Node) => parent.insertBefore(node, random.pick([...parent.childNodes, null]));
  const someParent = (random: Random, root: Element, not?: Element) => random.pick([root, ...within(root)].filter((parent) => !not || !not.contains(parent)));

  // Each change picks at random among what is there, nested views and elements out of the host included.
  const CHANGES: Array<[string, (random: Random, world: World2) => void]> = [
    ["text", (random, { root }) => {
      const found = texts(root);
      if (found.length) random.pick(found).data = random.pick(TEXTS);
    }],
    ["text content", (random, { root }) => {
      const found = within(root);
      if (found.length) random.pick(found).textContent = random.pick(TEXTS);
    }],
    ["new element", (random, { root }) => void placeIn(random, someParent(random, root), grow(random, 2))],
    ["copy of an element", (random, { root }) => {
      const found = within(root);
      if (found.length) placeIn(random, someParent(random, root), copy(random.pick(found)));
    }],
    ["text node", (random, { root }) => void placeIn(random, someParent(random, root), document.createTextNode(random.pick(TEXTS)))],
    ["remove", (random, { root, outside }) => {
      const found = within(root);
      if (!found.length) return;
      const element = random.pick(found);
      element.remove();
      outside.push(element);
    }],
    ["move", (random, { root }) => {
      const found = within(root);
      if (!found.length) return;
      const element = random.pick(found);
      placeIn(random, someParent(random, root, element), element);
    }],
    ["change out of the host", (random, { outside }) => {
      if (!outside.length) return;
      const element = random.pick(outside);
      if (random.next() < 0.5) element.append(grow(random, 1));
      else random.pick([element, ...within(element)]).textContent = random.pick(TEXTS);
    }],
    ["bring back", (random, { root, outside }) => {
      if (outside.length) placeIn(random, someParent(random, root), outside.splice(random.below(outside.length), 1)[0]);
    }],
    ["nested view on or off", (random, { root }) => {
      const found = within(root);
      if (!found.length) return;
      const element = random.pick(found);
      if (element.hasAttribute("data-drawn")) element.removeAttribute("data-drawn");
      else element.setAttribute("data-drawn", "inner");
    }],
    ["other attribute", (random, { root }) => {
      const found = within(root);
      if (!found.length) return;
      const element = random.pick(found);
      if (random.next() < 0.5) element.toggleAttribute("data-ui-arriving");
      else element.className = random.pick(TEXTS);
    }],
  ];

  it.each(Array.from({ length: 40 }, (_, at) => at + 1))("after random changes (seed %i)", async (seed) => {
    const random = randomFrom(seed);
    const root = host("");
    for (let at = 0; at < 4; at++) root.append(grow(random, 3));
    const world = new World();
    const state: World2 = { root, outside: [] };
    watchNewBuild(root, world);
    let reference = referenceOf(signedChildren(root));
    for (let pass = 0; pass < 30; pass++) {
      const steps = 1 + random.below(4);
      for (let at = 0; at < steps; at++) {
        random.pick(CHANGES)[1](random, state);
        // Sometimes the records are told between changes, sometimes all at once.
        if (random.next() < 0.4) await mutations();
      }
      await mutations();
      const expected = changedElements(reference, signedChildren(root)).map((element) => element.id);
      reference = referenceOf(signedChildren(root));
      // What is still marked from before goes first, so the marks seen are this pass's.
      world.fire(5_000);
      world.frame();
      expect(landed(root), `pass ${pass}`).toEqual(expected);
    }
  });

  it.each<[string, (root: HTMLElement) => Promise<void> | void]>([
    ["a row moved with its text changed", (root) => {
      const row = root.querySelector("#b")!;
      root.querySelector("#l2")!.append(row);
      row.textContent = "Bee";
    }],
    ["rows wrapped in a new element", (root) => {
      const wrap = document.createElement("section");
      wrap.id = "w";
      wrap.append(root.querySelector("#a")!, root.querySelector("#b")!);
      root.append(wrap);
    }],
    ["a row taken out, changed once that was told, and put back", async (root) => {
      const row = root.querySelector("#a")!;
      row.remove();
      await mutations();
      row.textContent = "Changed out of sight";
      root.querySelector("#l")!.append(row);
    }],
    ["a row becomes a nested view, another one stops being one", (root) => {
      root.querySelector("#a")!.setAttribute("data-drawn", "d9");
      root.querySelector("#v")!.removeAttribute("data-drawn");
    }],
    ["a change inside a nested view only", (root) => {
      root.querySelector("#v p")!.textContent = "inner changed";
    }],
    ["a copy of a row where there was one", (root) => {
      const twin = root.querySelector("#a")!.cloneNode(true) as Element;
      twin.id = "a2";
      root.querySelector("#l")!.prepend(twin);
    }],
  ])("%s", async (_name, change) => {
    const root = host(`<ul id="l"><li id="a">A</li><li id="b">B</li><li id="v" data-drawn="d2"><p id="vp">inner</p></li></ul><ul id="l2"><li id="c">C</li></ul>`);
    const world = new World();
    watchNewBuild(root, world);
    const reference = referenceOf(signedChildren(root));
    await change(root);
    await mutations();
    const expected = changedElements(reference, signedChildren(root)).map((element) => element.id);
    world.frame();
    expect(landed(root)).toEqual(expected);
  });
});
