// A test page for the kit's conversation pieces, served under the release policy.
import "../../src/styles/index.css";
import "./chat.css";
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { AgentComposer, Bubbles, Button, Chat, FloatingChat, useDraftFiles, type BubbleMessage, type Turn } from "../../src/kit";
import { startWords } from "../../src/words";

declare global {
  interface Window {
    __sent: Array<{ text: string; files: string[] }>;
    __stops: number;
    __loads: number;
    __earlier: Array<() => void>;
    __chatSends: Array<{ text: string; files: string[] }>;
    __settleSend: (error?: string) => void;
    __streamStep: () => boolean;
    __longGrow: () => void;
    __longAppend: () => void;
    __bubblesAppend: () => void;
  }
}
window.__sent = [];
window.__stops = 0;
window.__loads = 0;
window.__earlier = [];

function ComposerCase() {
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const draft = useDraftFiles();
  return (
    <section>
      <Button onClick={() => setBusy((was) => !was)}>
        {busy ? "End work" : "Start work"}
      </Button>
      <AgentComposer
        label="Message to the agent"
        placeholder="Ask for something"
        value={text}
        onChange={setText}
        busy={busy}
        onStop={() => {
          window.__stops++;
          setBusy(false);
        }}
        onAttach={draft.add}
        attached={draft.files.map((each) => (
          <span key={each.id} className="chat-attached">
            {each.file.name}
          </span>
        ))}
        onSend={(sending) => {
          const files = draft.take();
          window.__sent.push({ text: sending, files: files.map((each) => each.file.name) });
          draft.sent(files);
          setText("");
        }}
      />
    </section>
  );
}

const START = new Date(2026, 2, 2, 9, 0).getTime();
const WORDS = "the quick brown fox jumps over the lazy dog and keeps running through the long grass".split(" ");

function messageAt(index: number): BubbleMessage {
  const length = 3 + ((index * 7) % 40);
  const text = Array.from({ length }, (_, at) => WORDS[(index + at) % WORDS.length]).join(" ");
  return {
    id: index,
    at: new Date(START + index * 3 * 60_000),
    mine: index % 3 === 0,
    sender: index % 3 === 0 ? undefined : "Anna",
    body: `Message ${index}: ${text}`,
  };
}

function BubblesCase() {
  const [messages, setMessages] = useState(() => Array.from({ length: 60 }, (_, at) => messageAt(1000 + at)));
  const loadEarlier = () => {
    window.__loads++;
    return new Promise<"all" | "more">((resolve) => {
      window.__earlier.push(() => {
        setMessages((shown) => {
          const first = Number(shown[0].id);
          return [...Array.from({ length: 200 }, (_, at) => messageAt(first - 200 + at)), ...shown];
        });
        resolve("more");
      });
    });
  };
  return (
    <section>
      <Bubbles label="Anna" messages={messages} loadEarlier={loadEarlier} now={new Date(START + 86_400_000)} className="chat-bubbles chat-main" />
      <Button onClick={() => setMessages((shown) => [...shown, messageAt(Number(shown[shown.length - 1].id) + 1)])}>
        Add a message
      </Button>
    </section>
  );
}

function FailingBubblesCase() {
  const [messages, setMessages] = useState(() => Array.from({ length: 30 }, (_, at) => messageAt(500 + at)));
  const [calls, setCalls] = useState(0);
  const loadEarlier = async () => {
    setCalls((was) => was + 1);
    if (calls === 0) throw new Error("offline");
    setMessages((shown) => [...Array.from({ length: 5 }, (_, at) => messageAt(495 + at)), ...shown]);
    return "all" as const;
  };
  return (
    <section>
      <Bubbles label="Bo" messages={messages} loadEarlier={loadEarlier} className="chat-bubbles chat-failing" />
      <output className="chat-failing-calls">{calls}</output>
    </section>
  );
}

const REPLY = [
  "Here is ",
  "your **budget",
  "** so far:\n\n```kit\n[",
  '{"type":"Badge","props":{"text":"Pa',
  'id"}},{"type":"Card","props":{"title":"Budget"},"children":[{"type":"Badge","props":{"text":"Open"}}]}',
  "]\n```\n\nAnything else?",
];

function ChatCase() {
  const [turns, setTurns] = useState<Turn[]>([]);
  const [working, setWorking] = useState(false);
  const chunks = useState({ at: 0 })[0];
  window.__chatSends ??= [];
  window.__streamStep = () => {
    if (chunks.at >= REPLY.length) {
      setTurns((shown) => shown.map((turn) => (turn.arriving ? { ...turn, text: turn.draft, draft: "", arriving: false } : turn)));
      setWorking(false);
      return false;
    }
    const part = REPLY[chunks.at++];
    setTurns((shown) => shown.map((turn) => (turn.arriving ? { ...turn, draft: (turn.draft ?? "") + part } : turn)));
    return true;
  };
  const send = (text: string, { files }: { files: File[] }) => {
    window.__chatSends.push({ text, files: files.map((file) => file.name) });
    return new Promise<void>((resolve, reject) => {
      window.__settleSend = (error) => {
        if (error) return reject(new Error(error));
        chunks.at = 0;
        setTurns((shown) => [...shown, { id: shown.length + 1, from: "person", text }, { id: shown.length + 2, from: "agent", draft: "", arriving: true }]);
        setWorking(true);
        resolve();
      };
    });
  };
  return (
    <section className="chat-chat">
      <Chat label="Builder" turns={turns} working={working} send={send} attachedPicture={async () => null} title="Builder" examples={[{ text: "Plan my week" }]} />
    </section>
  );
}

const ANSWER = [
  "Here is where the **kitchen** stands this week:",
  "- Tiles: 4,200, paid\n- Worktop: 9,800, ordered\n- Lights: not chosen yet",
  "The carpenter comes on *Thursday*; I put it in your calendar. Anything else to look at?",
];
const longTurn = (index: number): Turn =>
  index % 2 === 0
    ? { id: index + 1, from: "person", text: `Question ${index / 2 + 1}: what is left to do for the kitchen?` }
    : { id: index + 1, from: "agent", text: ANSWER.slice(0, 1 + (index % 3)).join("\n\n"), activity: [{ kind: "read", text: "Reading the budget" }] };

// 1,500 turns of a few heights; the last one can grow as a streaming reply does, and more can come.
function LongChatCase() {
  const [turns, setTurns] = useState<Turn[]>(() => Array.from({ length: 1_500 }, (_, at) => longTurn(at)));
  window.__longGrow = () =>
    setTurns((shown) => [...shown.slice(0, -1), { ...shown[shown.length - 1], arriving: true, draft: `${shown[shown.length - 1].draft ?? ""}More words on the way, line by line.\n\n` }]);
  window.__longAppend = () => setTurns((shown) => [...shown, longTurn(shown.length)]);
  return (
    <section className="chat-long">
      <Chat label="Long" turns={turns} send={async () => undefined} />
    </section>
  );
}

// 1,500 messages in bubbles, all there from the start, of a few heights and runs; more can come.
function LongBubblesCase() {
  const [messages, setMessages] = useState(() => Array.from({ length: 1_500 }, (_, at) => ({ ...messageAt(at), id: at + 1 })));
  window.__bubblesAppend = () => setMessages((shown) => [...shown, { ...messageAt(shown.length), id: shown.length + 1 }]);
  return (
    <section className="chat-long-bubbles">
      <Bubbles label="Long bubbles" messages={messages} now={new Date(START + 86_400_000)} className="chat-bubbles" />
    </section>
  );
}

function FloatingCase() {
  const [open, setOpen] = useState(false);
  return (
    <section>
      <Button onClick={() => setOpen(true)}>
        Open the helper
      </Button>
      <FloatingChat label="Helper" open={open} onClose={() => setOpen(false)} turns={[]} send={async () => undefined} />
    </section>
  );
}

startWords();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <div className="chat-page">
      <ComposerCase />
      <BubblesCase />
      <FailingBubblesCase />
      <ChatCase />
      <FloatingCase />
      <LongChatCase />
      <LongBubblesCase />
    </div>
  </StrictMode>,
);
