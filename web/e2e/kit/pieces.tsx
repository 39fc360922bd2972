// A test page for the kit's QR codes, sky scenes and layout pieces, served under the release policy.
import "../../src/styles/index.css";
import "./pieces.css";
import { StrictMode, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import {
  Alert,
  AmountTrack,
  Avatar,
  AvatarStack,
  Badge,
  Breadcrumb,
  Breakdown,
  Button,
  Card,
  Change,
  Count,
  EmptyState,
  ErrorCard,
  FoldButton,
  ProgressBar,
  ProgressRing,
  QrCode,
  QrSignIn,
  SegmentedControl,
  SkyScene,
  Stack,
  Tabs,
  Text,
  ThemePicker,
  transitionView,
} from "../../src/kit";
import { ResizeHandle } from "../../src/kit/resize-handle";
import { TovraMark } from "../../src/kit/tovra-mark";
import { startWords } from "../../src/words";

const at = (hours: number, minutes = 0) => new Date(2026, 5, 14, hours, minutes);

declare global {
  interface Window {
    __events: unknown[];
    __transitions: number;
  }
}
window.__events = [];
window.__transitions = 0;
const note = (event: unknown) => window.__events.push(event);
const start = (document as Document & { startViewTransition?: (update: () => void) => unknown }).startViewTransition;
if (typeof start === "function") {
  (document as Document & { startViewTransition?: unknown }).startViewTransition = (update: () => void) => {
    window.__transitions++;
    return start.call(document, update);
  };
}

const THEMES = [
  { id: "paper", label: "Paper", looks: [{ appearance: "light" as const }] },
  { id: "night", label: "Night", looks: [{ appearance: "dark" as const }] },
  { id: "dusk", label: "Dusk", looks: [{ appearance: "dark" as const, colors: { accent: "#e9a23b", "accent-fill": "#c97f12", background: "#1c1712" } }] },
  { id: "auto", label: "Follow the system", looks: [{ appearance: "light" as const }, { appearance: "dark" as const }] },
];

function Interactive() {
  const [tab, setTab] = useState("one");
  const [segment, setSegment] = useState("week");
  const [width, setWidth] = useState(300);
  const [theme, setTheme] = useState("paper");
  const [tried, setTried] = useState<string | undefined>(undefined);
  const [side, setSide] = useState<"left" | "right">("left");
  const [folded, setFolded] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const shownTheme = tried ?? theme;
  return (
    <div className="ui-theme pieces" data-theme={shownTheme === "paper" ? "light" : "dark"} id="interactive" data-shown-theme={shownTheme}>
      <Tabs
        label="Sections"
        options={[
          { id: "one", label: "Overview" },
          { id: "two", label: "Activity", trailing: <Count count={3} label="3 new" /> },
          { id: "three", label: "Settings" },
        ]}
        value={tab}
        onChange={setTab}
      >
        <Text as="p" tone="muted">
          Showing {tab}
        </Text>
      </Tabs>
      <SegmentedControl
        label="Range"
        options={[
          { id: "day", label: "Day" },
          { id: "week", label: "Week" },
          { id: "month", label: "Month" },
        ]}
        value={segment}
        onChange={setSegment}
      />
      <div className="pieces-resizable" id="resizable" style={{ width }}>
        <Text>Width {width}</Text>
        <ResizeHandle
          label="Width"
          edge="right"
          width={width}
          min={200}
          max={480}
          onResize={(next) => {
            note({ resize: next });
            setWidth(next);
          }}
          onResized={(next) => note({ resized: next })}
        />
      </div>
      <ThemePicker
        label="Theme"
        options={THEMES}
        value={theme}
        onPreview={(id) => {
          note({ preview: id ?? null });
          setTried(id);
        }}
        onChange={(id) => {
          setTheme(id);
          setTried(undefined);
        }}
      />
      <div className="pieces-move" ref={box} data-side={side}>
        <span className="pieces-thing" id="thing-left" hidden={side !== "left"}>
          <TovraMark label="Mark" />
        </span>
        <span className="pieces-thing" id="thing-right" hidden={side !== "right"}>
          <TovraMark label="Mark" />
        </span>
        <Button
          onClick={() => {
            const from = document.getElementById(side === "left" ? "thing-left" : "thing-right");
            transitionView(() => flushSync(() => setSide(side === "left" ? "right" : "left")), {
              from,
              to: () => document.getElementById(side === "left" ? "thing-right" : "thing-left"),
              changing: box.current,
            });
          }}
        >
          Move it
        </Button>
      </div>
      <FoldButton folded={folded} onFold={setFolded} alert />
    </div>
  );
}

function Gallery({ theme }: { theme: "light" | "dark" }) {
  return (
    <div className="ui-theme pieces" data-theme={theme} id={`pieces-${theme}`}>
      <section className="pieces-row">
        <Card title="Spending" description="This month">
          <AmountTrack amount={1200} goal={1000} counting="budget" unit="EUR" />
          <Breakdown
            label="Spending"
            parts={[
              { id: "rent", label: "Rent", value: 900, detail: "Flat" },
              { id: "food", label: "Food", value: 280 },
              { id: "fees", label: "Fees", value: 12 },
            ]}
          />
        </Card>
        <Card title="Trip" actions={<Badge tone="success">On track</Badge>}>
          <ProgressBar
            label="Distance"
            value={42}
            max={100}
            milestones={[
              { value: 10, label: "Start", note: "10 km" },
              { value: 12, label: "Café", note: "12 km" },
              { value: 60, label: "Lake", note: "60 km" },
              { value: 100, label: "Home", note: "100 km" },
            ]}
          />
          <Stack direction="horizontal" gap={3} align="center">
            <ProgressRing label="Packed" value={0.7} />
            <Change value={-0.05} unit="percent" goodWhen="down" arrow />
            <Change value={12} />
            <Count count={120} label="Unread" />
          </Stack>
        </Card>
        <Card title="People">
          <Stack direction="horizontal" gap={2} align="center">
            <Avatar name="anna.berg@x.se" />
            <Avatar name="Örjan Ek" size="lg" />
            <Avatar name="1234" size="sm" />
            <AvatarStack people={[{ name: "Anna Berg" }, { name: "Björn Ek" }]} />
          </Stack>
          <Breadcrumb items={["Home", "Projects", "Garden", "Beds", "North bed"].map((label) => ({ id: label, label }))} />
        </Card>
      </section>
      <section className="pieces-row">
        <Alert tone="warning" title="Storage almost full" action={<Button size="sm">Tidy up</Button>}>
          12 MB left.
        </Alert>
        <Alert title="Synced">All notes are up to date.</Alert>
        <EmptyState motif="mailbox" title="No mail" description="New messages land here." />
        <ErrorCard title="Could not load" message="The weather service did not answer." detail="timeout after 30 s" />
      </section>
      <section className="pieces-row">
        <SkyScene time={at(12)} cover={40} windFrom={90} />
        <SkyScene time={at(5, 40)} cover={20} fog={60} />
        <SkyScene time={at(19, 20)} rain={60} gusts={8} />
        <SkyScene time={at(23)} cover={10} />
        <SkyScene time={at(13)} snow={50} cover={90} />
      </section>
      <section className="pieces-row">
        <QrCode data="https://example.com/pair?code=ABCDEF" label="Pairing code" size={160} />
        <QrSignIn data="https://example.com/sign-in/4F2A" label="Sign-in code" status="Scan with your phone" size={140} onOpenHere={() => undefined} />
        <QrSignIn data="" label="Sign-in code" status="Getting a link" size={140} />
      </section>
    </div>
  );
}

startWords();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Interactive />
    <Gallery theme="light" />
    <Gallery theme="dark" />
  </StrictMode>,
);
