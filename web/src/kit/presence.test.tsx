import { act, cleanup, render } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { usePresence } from "./presence";

afterEach(cleanup);

function Item({ id, standalone = false }: { id: string; standalone?: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  usePresence(ref, id, { standalone });
  return (
    <div ref={ref} className="item" data-key={id}>
      <span id={`label-${id}`}>{id}</span>
    </div>
  );
}

function List({ ids, settled = true, unmounting = false }: { ids: string[]; settled?: boolean; unmounting?: boolean }) {
  return (
    <div data-ui-settled={settled ? "" : undefined} data-ui-unmounting={unmounting ? "" : undefined}>
      {ids.map((id) => (
        <Item key={id} id={id} />
      ))}
    </div>
  );
}

const flush = () => act(async () => await Promise.resolve());

describe("presence", () => {
  it("marks an arrival inside a settled container until its animations end", async () => {
    const { container, rerender } = render(<List ids={[]} />);
    rerender(<List ids={["a"]} />);
    expect(container.querySelector("[data-key=a]")!.hasAttribute("data-ui-arriving")).toBe(true);
    await flush();
    expect(container.querySelector("[data-key=a]")!.hasAttribute("data-ui-arriving")).toBe(false);
  });

  it("gives no arrival outside a settled container unless standalone", () => {
    const { container } = render(
      <div>
        <Item id="plain" />
        <Item id="bubble" standalone />
      </div>,
    );
    expect(container.querySelector("[data-key=plain]")!.hasAttribute("data-ui-arriving")).toBe(false);
    expect(container.querySelector("[data-key=bubble]")!.hasAttribute("data-ui-arriving")).toBe(true);
  });

  it("leaves a hidden, inert copy without ids behind, gone once it has animated", async () => {
    const { container, rerender } = render(<List ids={["a", "b"]} />);
    await flush();
    rerender(<List ids={["b"]} />);
    const copy = container.querySelector<HTMLElement>("[data-ui-leaving-of=a]");
    expect(copy).not.toBeNull();
    expect(copy!.hasAttribute("data-leaving")).toBe(true);
    expect(copy!.getAttribute("aria-hidden")).toBe("true");
    expect(copy!.hasAttribute("inert")).toBe(true);
    expect(copy!.querySelector("[id]")).toBeNull();
    await flush();
    await flush();
    expect(container.querySelector("[data-ui-leaving-of=a]")).toBeNull();
  });

  it("treats a key that left and came back in the same moment as moved, and leaves nothing when the container goes", async () => {
    const { container, rerender } = render(<List ids={["a"]} />);
    await flush();
    rerender(<List ids={[]} />);
    rerender(<List ids={["a"]} />);
    expect(container.querySelector("[data-key=a]:not([data-leaving])")!.hasAttribute("data-ui-arriving")).toBe(false);
    expect(container.querySelectorAll("[data-ui-leaving-of=a]")).toHaveLength(0);
    rerender(<List ids={["a"]} unmounting />);
    rerender(<List ids={[]} unmounting />);
    expect(container.querySelectorAll("[data-leaving]")).toHaveLength(0);
  });
});
