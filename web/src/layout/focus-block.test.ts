import { afterEach, describe, expect, it } from "vitest";
import { focusBlock } from "./focus-block";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
function block(inner: string) {
  document.body.innerHTML = `<section data-block="b"><div class="shell-block-scroll" tabindex="-1">${inner}</div></section><button id="outside">x</button>`;
  return document.querySelector<HTMLElement>(".shell-block-scroll")!;
}

describe("focusing a block", () => {
  afterEach(() => void (document.body.innerHTML = ""));

  it.each([
    ["the selected option first", `<button>a</button><div role="option" aria-selected="true" tabindex="-1" id="want">b</div>`],
    ["the first with a tab index of zero or more", `<div role="option" tabindex="-1">a</div><button id="want">b</button>`],
    ["the shown view only", `<div class="shell-view" hidden><button>a</button></div><div class="shell-view"><button id="want">b</button></div>`],
    ["nothing inside a closed dialog or an inert part", `<dialog><button>a</button></dialog><div inert><button>b</button></div><button id="want">c</button>`],
  ])("takes %s", (_name, inner) => {
    block(inner);
    focusBlock(document, "b");
    expect(document.activeElement?.id).toBe("want");
  });

  it("leaves the focus alone when it is already inside", () => {
    block(`<button>a</button><button id="in">b</button>`);
    document.getElementById("in")!.focus();
    focusBlock(document, "b");
    expect(document.activeElement?.id).toBe("in");
  });

  it("focuses the scroll container and tries again while the content changes", async () => {
    const scroll = block(`<p>Loading</p>`);
    focusBlock(document, "b");
    expect(document.activeElement).toBe(scroll);
    scroll.insertAdjacentHTML("beforeend", `<button id="late">late</button>`);
    await settle();
    expect(document.activeElement?.id).toBe("late");
  });

  it("stops trying once the focus left the scroll container", async () => {
    const scroll = block(`<p>Loading</p>`);
    focusBlock(document, "b");
    document.getElementById("outside")!.focus();
    scroll.insertAdjacentHTML("beforeend", `<button id="late">late</button>`);
    await settle();
    expect(document.activeElement?.id).toBe("outside");
  });
});
