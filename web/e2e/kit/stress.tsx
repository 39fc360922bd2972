// A test page for the kit under ordinary stress: long unbroken text, cards in cards, pictures that
// cannot be read, a slider right to left and a resize handle nobody styled. ?theme=light or dark.
import "../../src/styles/index.css";
import "./stress.css";
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { Breakdown, Card, LineChart, TimeGrid, ErrorCard, Grid, Pagination, SegmentedControl, Slider, Table, Tabs, Text } from "../../src/kit";
import { ResizeHandle } from "../../src/kit/resize-handle";
import { startWords } from "../../src/words";

const URL_TEXT = "https://agents.example.com/runs/2025-01-05/" + "a1b2c3d4e5f6".repeat(12);
const DETAIL = "Traceback (most recent call last):\n  File \"/very/long/path/" + "segment/".repeat(30) + "module.py\", line 12, in run";
const DOT = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
const theme = new URLSearchParams(location.search).get("theme") === "light" ? "light" : "dark";

const TABS = ["Overview", "Activity", "Settings", "Members", "Billing", "Integrations"].map((label) => ({ id: label.toLowerCase(), label }));
const SEGMENTS = ["Day", "Week", "Month", "Quarter", "Year"].map((label) => ({ id: label.toLowerCase(), label }));

// Chosen last, so the chosen option starts out of the narrow row's view.
function Choices() {
  const [tab, setTab] = useState("integrations");
  const [segment, setSegment] = useState("year");
  return (
    <section id="choices" className="stress-choices">
      <Tabs label="Sections" options={TABS} value={tab} onChange={setTab}>
        <Text>Panel</Text>
      </Tabs>
      <SegmentedControl label="Span" options={SEGMENTS} value={segment} onChange={setSegment} />
    </section>
  );
}

function Resizable() {
  const [width, setWidth] = useState(240);
  return (
    <div className="stress-box" id="resize" style={{ width }}>
      <ResizeHandle edge="right" label="Width" width={width} min={120} max={400} onResize={setWidth} />
    </div>
  );
}

startWords();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <div className="ui-theme stress-page" data-theme={theme}>
      <section id="surfaces" className="stress-narrow">
        <Card title="Outer" className="stress-outer">
          <Card title="Inner" className="stress-inner">
            <Card title="Innermost" className="stress-innermost">
              <Text>Three cards deep.</Text>
            </Card>
          </Card>
        </Card>
      </section>
      <section id="long" className="stress-narrow">
        <Grid columns={2}>
          <Card title="A long address" className="stress-url">
            <Text>{URL_TEXT}</Text>
          </Card>
          <Card title="Beside it" className="stress-beside">
            <Text>Short.</Text>
          </Card>
          <ErrorCard title="It failed" message="The agent stopped." detail={DETAIL} className="stress-error" />
          <Card title="Rows" className="stress-table">
            <Table label="Runs" rows={[{ id: "a", url: URL_TEXT }]} getRowId={(row) => row.id} columns={[{ key: "url", header: "Address", render: (row) => row.url }]} />
          </Card>
        </Grid>
      </section>
      <section id="pictures" style={{ display: "flex", gap: 16 }}>
        <Card title="Unreadable" className="stress-card stress-broken" picture={{ base64: "bm90IGEgcGljdHVyZQ==", media_type: "image/png" }} alt="Broken" />
        <Card title="A picture" className="stress-card stress-picture" picture={{ base64: DOT, media_type: "image/png" }} alt="Dot" />
      </section>
      <section id="sliders" className="stress-narrow">
        <Slider label="Volume" value={30} className="stress-slider" />
        <div dir="rtl" lang="ar" id="rtl">
          <Slider label="الصوت" value={30} className="stress-slider-rtl" />
          <Breakdown label="المصاريف" parts={[{ id: "a", label: "طعام", value: 30 }, { id: "b", label: "سكن", value: 70 }]} />
          <Pagination label="الصفحات" page={2} pages={5} onPage={() => undefined} />
          <LineChart
            label="الخطوات"
            className="stress-chart-rtl"
            series={[{ id: "a", label: "خطوات", points: ["2025-01-05", "2025-02-14", "2025-03-28", "2025-05-09"].map((date, at) => ({ date, value: 1000 + at * 2500 })) }]}
          />
        </div>
      </section>
      <section id="times" className="stress-times">
        <TimeGrid
          label="Day"
          days={[new Date(2026, 5, 15)]}
          scrollTo={9}
          items={[{ id: "standup", title: "Stand-up with the whole team", start: new Date(2026, 5, 15, 9, 0), end: new Date(2026, 5, 15, 9, 15) }]}
        />
      </section>
      <Choices />
      <Resizable />
    </div>
  </StrictMode>,
);
