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
