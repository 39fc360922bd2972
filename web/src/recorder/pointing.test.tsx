import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { ToastProvider } from "../kit";
import { FakeBridge, settle } from "../test/fake-bridge";
import { EngineTransport } from "../transport";
import { startWords } from "../words";
import { BuilderPointer } from "./builder-pointer";
import { areaOf, cutText, placeOf, plainProps, pointableView, pointedElement, visibleText, type PointedDraft } from "./pointing";

beforeAll(() => startWords());
afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
});

function view(html: string, module = "receipts"): HTMLElement {
  document.body.innerHTML = `<div data-block="main"><article class="module" data-module="${module}" data-view="list" data-drawn="d1">${html}</article></div>`;
  return document.querySelector(".module")!;
}

describe("what is pointed at", () => {
  it("names the place around a button inside a list item inside a labelled section", () => {
    const host = view(`<section aria-label="Receipts"><ul><li>Kitchen <button id="b"><svg></svg></button></li></ul></section>`);
    const pointed = pointedElement(document.getElementById("b")!, host);
    expect(pointed.id).toBe("b");
    expect(placeOf(pointed, host)).toEqual(['region "Receipts"', 'list item "Kitchen"']);
  });

  it("takes the target with text of its own, else the nearest meaningful element, else the target", () => {
    const host = view(`<table><tr id="row"><td id="cell"><span id="icon"><i id="deep"></i></span></td></tr></table><p id="words">Hello <b id="bold"></b></p><div id="plain"><span id="inner"></span></div>`);
    expect(pointedElement(document.getElementById("deep")!, host).id).toBe("cell");
    expect(pointedElement(document.getElementById("words")!, host).id).toBe("words");
    expect(pointedElement(document.getElementById("inner")!, host).id).toBe("inner");
  });

  it("labels landmarks by aria-label, labelled-by, their text for rows, or their first heading, cut to 40", () => {
    const host = view(`
      <h3 id="t">Trip</h3>
      <form aria-labelledby="t"><fieldset><legend>Dates and ${"very ".repeat(10)}long</legend>
      <div role="row"><span aria-hidden="true">x</span> Day one <span hidden>secret</span><button id="go">Go</button></div></fieldset></form>`);
    expect(placeOf(document.getElementById("go")!, host)).toEqual(['form "Trip"', `group "Dates and very very very very very very…"`, 'row "Day one Go"']);
  });

  it.each([
    ["short", "Buy milk", "Buy milk"],
    ["exactly 100", "a".repeat(100), "a".repeat(100)],
    ["cut with blanks trimmed", `${"a".repeat(98)} b and more`, `${"a".repeat(98)}…`],
    ["never halves a surrogate pair", "😀".repeat(120), `${"😀".repeat(99)}…`],
  ])("the text cut: %s", (_name, text, cut) => {
    expect(cutText(text, 100)).toBe(cut);
  });

  it("reads visible text only, with white space collapsed", () => {
    const host = view(`<p id="p">  One <span aria-hidden="true">icon</span>\n two <em hidden>no</em><b>three</b></p>`);
    expect(visibleText(host.querySelector("#p")!)).toBe("One two three");
  });

  it("widens the area by 48 px, cut to the window, in whole pixels", () => {
    expect(areaOf({ left: 100.4, top: 200.6, right: 150.2, bottom: 220 }, 1000, 800)).toEqual({ x: 52, y: 152, width: 147, height: 116 });
    expect(areaOf({ left: 10, top: 10, right: 990, bottom: 790 }, 1000, 800)).toEqual({ x: 0, y: 0, width: 1000, height: 800 });
    expect(areaOf({ left: 2000, top: 2000, right: 2000, bottom: 2000 }, 1000, 800)).toMatchObject({ width: 1, height: 1 });
  });

  it("leaves text inputs, the builder's own view, outside views and outside dialogs alone", () => {
    const host = view(`<input id="in"><div contenteditable="true"><span id="edit">x</span></div><p id="p">x</p>`);
    document.body.insertAdjacentHTML("beforeend", `<p id="outside">o</p><dialog open><p id="dialogged">d</p></dialog>`);
    const at = (id: string) => document.getElementById(id)!;
    expect(pointableView(at("p"), "builder")).toBe(host);
    expect(pointableView(at("p"), "receipts")).toBeNull();
    for (const id of ["in", "edit", "outside", "dialogged"]) expect(pointableView(at(id), "builder")).toBeNull();
  });

  it("keeps props as data only", () => {
    expect(plainProps({ a: 1, f: () => 1, el: { $$typeof: Symbol.for("react.element") }, list: [1, () => 2, { b: "x" }] })).toEqual({ a: 1, list: [1, { b: "x" }] });
  });
});

describe("the builder pointer", () => {
  async function pointer(picture: () => unknown) {
    const bridge = new FakeBridge();
    bridge.handlers.engine_call = (args) => (args.method === "shell.pictureOf" ? Promise.resolve(picture()).then((result) => ({ result, took: null })) : { result: null, took: null });
    const pointed: PointedDraft[] = [];
    const host = view(`<section aria-label="Receipts"><ul><li>Kitchen <button id="b">Open</button></li></ul></section>`);
    render(
      <ToastProvider>
        <BuilderPointer transport={new EngineTransport(bridge)} builderModule="builder" window={{ layout: "main", viewTitle: () => "Receipts list" }} onPointed={(draft) => pointed.push(draft)} />
      </ToastProvider>,
    );
    return { bridge, pointed, host };
  }

  it("opens a menu at the pointer and hands the builder the draft with its picture", async () => {
    const { bridge, pointed } = await pointer(() => "iVBOR");
    const target = document.getElementById("b")!;
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 50 });
    act(() => void target.dispatchEvent(menu));
    expect(menu.defaultPrevented).toBe(true);
    await settle(5);
    const item = document.querySelector<HTMLElement>('[role="menu"] [role="menuitem"]')!;
    expect(item.textContent).toBe("Talk to the builder about this");
    expect(document.querySelector('[role="menu"]')!.getAttribute("aria-label")).toBe("Open");
    await act(async () => {
      fireEvent.click(item);
      await new Promise((resolve) => setTimeout(resolve, 100));
      await settle(10);
    });
    expect(bridge.calls.find((call) => call.args.method === "shell.pictureOf")?.args.params).toMatchObject({ area: { x: 0, y: 0 } });
    expect(pointed).toEqual([
      { module: "receipts", view: "list", title: "Receipts list", props: {}, layout: "main", block: "main", text: "Open", place: ['region "Receipts"', 'list item "Kitchen Open"'], png: "iVBOR" },
    ]);
  });

  it("keeps the browser's menu on selected text", async () => {
    await pointer(() => null);
    const target = document.getElementById("b")!;
    const range = document.createRange();
    range.selectNodeContents(target);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    target.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 2 }));
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    target.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(false);
    document.getSelection()!.removeAllRanges();
  });
});
