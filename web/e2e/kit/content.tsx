// A test page for kit parts in what people write: a reply with parts, narrow list rows, headings
// with long words, the composer, and text in other scripts. Both themes; served under the policy.
import "../../src/styles/index.css";
import "./content.css";
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { AgentComposer, Badge, Button, Card, CommandList, List, ListRow, Markdown, SectionHeader } from "../../src/kit";
import { startWords } from "../../src/words";

const fence = (part: object) => "```kit\n" + JSON.stringify(part) + "\n```";
const REPLY = [
  "Here is where the project stands:",
  fence({ type: "Badge", props: { text: "On track", tone: "success" } }),
  fence({ type: "Card", props: { title: "Launch" }, children: [{ type: "Badge", props: { text: "Due Friday" } }] }),
].join("\n\n");
const LONG = "Quarterly-reconciliation-of-every-shared-household-expense-and-receipt";
const WORD = "Donaudampfschifffahrtsgesellschaftskapitänsmützenabzeichen";
const COMMANDS = [
  { id: "today", label: "Today" },
  { id: "notes", label: "Notes" },
  { id: "helper", label: "Helper" },
];

function Side({ theme }: { theme: "light" | "dark" }) {
  const [text, setText] = useState("");
  return (
    <div className="ui-theme content-side" data-theme={theme} id={`content-${theme}`}>
      <section className="content-reply" aria-label={`Reply, ${theme}`}>
        <Markdown parts={{}}>{REPLY}</Markdown>
      </section>
      <section className="content-narrow" aria-label={`Narrow rows, ${theme}`}>
        <List label={`Expenses, ${theme}`}>
          <ListRow id="long" title={LONG} description="Shared with Ada" properties={<Badge tone="warning">Overdue</Badge>} />
          <ListRow id="short" title="Rent" properties={<Badge>Paid</Badge>} />
        </List>
      </section>
      <section className="content-wide" aria-label={`Wide rows, ${theme}`}>
        <List label={`Bills, ${theme}`}>
          <ListRow
            id="nested"
            content={
              <List label={`Rent payments, ${theme}`}>
                <ListRow id="march" title="March" />
              </List>
            }
          />
        </List>
      </section>
      <section className="content-headings" aria-label={`Headings, ${theme}`}>
        <Card title={WORD} description={WORD} actions={<Button size="sm">Edit</Button>}>
          <p>Card text</p>
        </Card>
        <SectionHeader title={WORD} actions={<Button size="sm">Add</Button>} />
      </section>
      <section className="content-commands" aria-label={`Commands, ${theme}`}>
        <CommandList label={`Go to, ${theme}`} items={COMMANDS} onChoose={() => {}} />
      </section>
      <section className="content-composer" aria-label={`Composer, ${theme}`}>
        <AgentComposer label={`Message to the agent, ${theme}`} placeholder="Ask for something" value={text} onChange={setText} onSend={() => setText("")} />
      </section>
      <p className="content-scripts" lang="ko">
        <span className="content-korean">한국어 텍스트</span> <span className="content-emoji">🎉🚀</span>
      </p>
    </div>
  );
}

startWords();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <main className="content-page">
      <h1 className="ui-visually-hidden">Kit in real content</h1>
      <Side theme="light" />
      <Side theme="dark" />
    </main>
  </StrictMode>,
);
