import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { startWords } from "../../words";
import { Dialog } from "./dialog";
import { DialogLayer, DialogScope, useDialogLayer } from "./dialog-layer";

beforeAll(() => startWords());
afterEach(cleanup);

const PARTS = ["toasts", "aside", "main", "late", "first-box", "second-box", "footer"];

/** Two layers over the same page; the second's box comes after the first's, so it lies over it too. */
function Page({ open, inertCovered = true }: { open: string[]; inertCovered?: boolean }) {
  const first = useDialogLayer({ inertCovered });
  const second = useDialogLayer({ inertCovered });
  const dialog = (name: string) => (
    <Dialog open={open.includes(name)} onClose={() => undefined} title={name}>
      <button>{`in ${name}`}</button>
    </Dialog>
  );
  return (
    <div>
      <div data-part="toasts" data-above-dialogs />
      <aside data-part="aside" inert />
      <main data-part="main">
        <button>Open</button>
      </main>
      {open.includes("late") && <section data-part="late" />}
      <DialogScope layer={first}>
        {dialog("one")}
        {dialog("two")}
      </DialogScope>
      <DialogScope layer={second}>{dialog("other")}</DialogScope>
      <div data-part="first-box">
        <DialogLayer layer={first} />
      </div>
      <div data-part="second-box">
        <DialogLayer layer={second} />
      </div>
      <footer data-part="footer" />
    </div>
  );
}

const inert = () => PARTS.filter((part) => document.querySelector(`[data-part="${part}"]`)?.hasAttribute("inert"));

describe("a dialog layer", () => {
  it("makes what it lies over inert while a dialog is open, for stacked dialogs and two layers, and gives it back", async () => {
    const steps: Array<[string, string[], string[]]> = [
      ["nothing open: only what the page made inert", [], ["aside"]],
      ["a dialog", ["one"], ["aside", "main"]],
      ["a second dialog in the same layer", ["one", "two"], ["aside", "main"]],
      ["the first closed under the second", ["two"], ["aside", "main"]],
      ["a dialog of the layer above, over the first layer too", ["two", "other"], ["aside", "main", "first-box"]],
      ["the lower layer closed: the upper one still holds the page", ["other"], ["aside", "main", "first-box"]],
      ["a part added while covered", ["other", "late"], ["aside", "main", "late", "first-box"]],
      ["all closed", ["late"], ["aside"]],
    ];
    const { rerender } = render(<Page open={[]} />);
    for (const [step, open, expected] of steps) {
      rerender(<Page open={open} />);
      await waitFor(() => expect(inert(), step).toEqual(expected));
    }
  });

  it("gives the page back before focus goes back to it", async () => {
    const { rerender, getByText } = render(<Page open={[]} />);
    const opener = getByText("Open");
    opener.focus();
    rerender(<Page open={["one"]} />);
    getByText("in one").focus();
    let inertWhenFocused: boolean | null = null;
    opener.addEventListener("focus", () => (inertWhenFocused = opener.closest("[inert]") !== null));
    rerender(<Page open={[]} />);
    await act(async () => undefined);
    expect(inertWhenFocused).toBe(false);
  });

  it("leaves the page alone when the page makes its parts inert itself", async () => {
    const { rerender } = render(<Page open={[]} inertCovered={false} />);
    rerender(<Page open={["one", "other"]} inertCovered={false} />);
    await act(async () => undefined);
    expect(inert()).toEqual(["aside"]);
  });
});
