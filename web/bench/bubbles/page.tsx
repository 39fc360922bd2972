// A bubble thread of a given size, mounted on demand, with a reply streaming in, measured in the page.
import "../../src/styles/index.css";
import "./bench.css";
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { Bubbles, type BubbleMessage } from "../../src/kit";
import { startWords } from "../../src/words";

declare global {
  interface Window {
    __bench: { mount(count: number): Promise<number>; stream(frames: number): Promise<number> };
  }
}

const START = new Date(2026, 0, 5, 8, 0).getTime();
const WORDS = "a reply that keeps coming in word by word while the person watches the thread grow".split(" ");
const textOf = (index: number, length: number) => Array.from({ length }, (_, at) => WORDS[(index + at) % WORDS.length]).join(" ");

function thread(count: number): BubbleMessage[] {
  return Array.from({ length: count }, (_, index) => ({
    id: index,
    at: new Date(START + index * 4 * 60_000),
    mine: index % 2 === 0,
    sender: index % 2 === 0 ? undefined : "Agent",
    body: textOf(index, 4 + (index % 30)),
  }));
}

let grow: (() => void) | null = null;

function Thread({ count }: { count: number }) {
  const [messages, setMessages] = useState(() => thread(count));
  grow = () =>
    setMessages((shown) => {
      const last = shown[shown.length - 1];
      if (last.id !== "reply") return [...shown, { id: "reply", at: new Date(START + count * 4 * 60_000), sender: "Agent", body: "" }];
      const words = String(last.body).split(" ").length + 1;
      return [...shown.slice(0, -1), { ...last, body: textOf(7, words) }];
    });
  return (
    <div className="bench-box">
      <Bubbles label="Agent" messages={messages} now={new Date(START + count * 4 * 60_000)} />
    </div>
  );
}

startWords();
window.__bench = {
  mount(count) {
    return new Promise((resolve) => {
      const start = performance.now();
      createRoot(document.getElementById("root")!).render(<Thread count={count} />);
      // Measured to the frame in which the thread counts as ready (at its end, its height settled).
      const check = () => {
        if (document.querySelector(".ui-bubbles[data-ready]")) resolve(performance.now() - start);
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
  },
  stream(frames) {
    return new Promise((resolve) => {
      let last = performance.now();
      let longest = 0;
      let left = frames;
      const step = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        if (left-- <= 0) return resolve(longest);
        grow?.();
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
  },
};
