// A chat of a given number of turns (?turns=N) and the time from each key press in its composer
// to the frame drawn after it, measured in the page.
import "../../src/styles/index.css";
import "./bench.css";
import { createRoot } from "react-dom/client";
import { Chat, type Turn } from "../../src/kit";
import { startWords } from "../../src/words";

declare global {
  interface Window {
    __typing: { ready: boolean; times: number[] };
  }
}

const REPLY = [
  "Here is where the **kitchen** stands this week:",
  "- Tiles: 4,200, paid\n- Worktop: 9,800, ordered\n- Lights: not chosen yet",
  "The carpenter comes on *Thursday*; I put it in your calendar. Anything else to look at?",
];

function conversation(count: number): Turn[] {
  return Array.from({ length: count }, (_, index) =>
    index % 2 === 0
      ? { id: index + 1, from: "person", text: `Question ${index / 2 + 1}: what is left to do for the kitchen, and what does it cost?` }
      : { id: index + 1, from: "agent", text: REPLY.slice(0, 1 + (index % 3)).join("\n\n"), activity: [{ kind: "read", text: "Reading the budget" }] },
  );
}

const count = Number(new URLSearchParams(location.search).get("turns") ?? "2");
const turns = conversation(Number.isFinite(count) ? count : 2);
window.__typing = { ready: false, times: [] };

// A press, then the frame after it: the work of the press, its layout and paint, up to the task
// that follows that frame.
document.addEventListener(
  "keydown",
  () => {
    const pressed = performance.now();
    requestAnimationFrame(() => {
      const after = new MessageChannel();
      after.port1.onmessage = () => window.__typing.times.push(performance.now() - pressed);
      after.port2.postMessage(null);
    });
  },
  { capture: true },
);

startWords();
createRoot(document.getElementById("root")!).render(
  <div className="bench-box">
    <Chat label="Helper" title="Helper" turns={turns} send={async () => undefined} />
  </div>,
);
const settle = () => {
  const box = document.querySelector<HTMLTextAreaElement>(".ui-chat textarea");
  if (!box || document.querySelectorAll(".ui-chat-turn").length < turns.length) return void requestAnimationFrame(settle);
  box.focus();
  requestAnimationFrame(() => requestAnimationFrame(() => (window.__typing.ready = true)));
};
requestAnimationFrame(settle);
