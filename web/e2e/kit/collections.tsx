// A test page for the kit's lists, boards, photo grids and fields, built like the app's page.
import "../../src/styles/index.css";
import "./collections.css";
import { StrictMode, useMemo, useState } from "react";
import { createRoot } from "react-dom/client";
import { Board, Button, CellInput, Combobox, List, ListRow, PhotoGrid, SelectField, Table, type Photo, type Picture } from "../../src/kit";
import { startWords } from "../../src/words";

declare global {
  interface Window {
    __saves: Array<{ value: number; resolve: () => void; reject: () => void }>;
    __events: string[];
  }
}
window.__saves = [];
window.__events = [];
const note = (text: string) => window.__events.push(text);

function swatch(hue: number): Picture {
  const canvas = document.createElement("canvas");
  canvas.width = 8;
  canvas.height = 8;
  const context = canvas.getContext("2d")!;
  context.fillStyle = `hsl(${hue} 60% 55%)`;
  context.fillRect(0, 0, 8, 8);
  return { base64: canvas.toDataURL("image/png").split(",")[1], media_type: "image/png" };
}

function Lists() {
  const [rows, setRows] = useState(["a", "b", "c", "d"]);
  return (
    <section id="lists">
      <List label="Outer">
        <ListRow id="o1" title="Outer one" />
        <ListRow
          id="o2"
          content={
            <List label="Inner">
              <ListRow id="i1" title="Inner one" />
              <ListRow id="i2" title="Inner two" />
            </List>
          }
        />
        <ListRow id="o3" title="Outer three" />
      </List>
      <List label="Single">
        <ListRow id="only" title="Only row" />
      </List>
      <List label="Deletable" shortcuts={{ Delete: (id) => setRows((now) => now.filter((row) => row !== id)) }}>
        {rows.map((row) => (
          <ListRow key={row} id={row} title={`Row ${row}`} />
        ))}
      </List>
    </section>
  );
}

const COLUMNS = [
  { id: "todo", label: "To do" },
  { id: "doing", label: "Doing" },
  { id: "done", label: "Done" },
];

function Boards() {
  const [cards, setCards] = useState([
    { id: "A", column: "todo", title: "Card A", description: "The first card" },
    { id: "B", column: "todo", title: "Card B" },
    { id: "C", column: "todo", title: "Card C", meta: "Friday" },
    { id: "D", column: "doing", title: "Card D" },
  ]);
  return (
    <section id="boards">
      <Board
        label="Work"
        columns={COLUMNS}
        cards={cards}
        onOpen={(id) => note(`open ${id}`)}
        onMove={(id, to) => {
          note(`move ${id} ${to.column} ${to.index}`);
          setCards((now) => {
            const card = now.find((each) => each.id === id)!;
            const rest = now.filter((each) => each.id !== id);
            const inColumn = rest.filter((each) => each.column === to.column);
            const before = inColumn[to.index];
            const at = before ? rest.indexOf(before) : rest.length;
            return [...rest.slice(0, at), { ...card, column: to.column }, ...rest.slice(at)];
          });
        }}
      />
    </section>
  );
}

const largeGroup = (photo: Photo) => {
  const week = Math.floor(Number(photo.id.slice(1)) / 50);
  return { key: `w${week}`, label: `Week ${week}` };
};

function Photos() {
  const plain = useMemo<Photo[]>(() => Array.from({ length: 6 }, (_, at) => ({ id: `s${at + 1}`, picture: swatch(at * 50), alt: `Swatch ${at + 1}` })), []);
  const grouped = useMemo<Photo[]>(
    () => Array.from({ length: 8 }, (_, at) => ({ id: `p${at + 1}`, picture: swatch(200 + at * 12), alt: `Photo ${at + 1}` })),
    [],
  );
  const library = useMemo<Photo[]>(() => {
    const pictures = Array.from({ length: 12 }, (_, at) => swatch(at * 30));
    return Array.from({ length: 600 }, (_, at) => ({ id: `l${at + 1}`, picture: pictures[at % 12], alt: `Library ${at + 1}` }));
  }, []);
  const [selected, setSelected] = useState<string[]>([]);
  return (
    <section id="photos">
      <output id="selected">{selected.join(",")}</output>
      <PhotoGrid label="Swatches" photos={plain} selected={selected} onSelectedChange={setSelected} size="sm" />
      <div id="windowed" className="collections-scroller">
        <PhotoGrid label="Library" photos={grouped} groupOf={() => ({ key: "mon", label: "Monday" })} />
      </div>
      <div id="large" className="collections-scroller">
        <PhotoGrid label="Large library" photos={library} groupOf={largeGroup} size="sm" />
      </div>
    </section>
  );
}

const FRUIT = ["Apples", "Pears", "Plums", "Grapes"].map((label) => ({ value: label.toLowerCase(), label }));

function Pickers() {
  const [one, setOne] = useState("pears");
  const [many, setMany] = useState<string[]>(["kept-elsewhere", "plums"]);
  return (
    <section id="pickers">
      <SelectField label="Fruit" value={one} options={FRUIT} onChange={setOne} />
      <Combobox label="Basket" multiple done value={many} options={FRUIT} onChange={(value) => setMany(value as string[])} placeholder="Nothing" />
      <output id="basket">{many.join(",")}</output>
    </section>
  );
}

type Entry = { id: string; name: string };
const ENTRY_COLUMNS = [{ key: "name", header: "Name", render: (row: Entry) => row.name }];

// Long enough for its rows to be drawn in several blocks; rows put in at the top move the others across them.
function LongTable() {
  const [entries, setEntries] = useState<Entry[]>(() => Array.from({ length: 70 }, (_, at) => ({ id: `e${at}`, name: `Entry ${at}` })));
  return (
    <section id="long-table">
      <Button onClick={() => setEntries((old) => [{ id: `n${old.length}`, name: `New ${old.length}` }, ...old])}>Add at the top</Button>
      <Table label="Entries" rows={entries} columns={ENTRY_COLUMNS} getRowId={(row) => row.id} />
    </section>
  );
}

function Cells() {
  const [value, setValue] = useState(5);
  return (
    <section id="cells">
      <CellInput
        label="Amount"
        value={value}
        format={(number) => String(number)}
        parse={(text) => (/^\d+$/.test(text.trim()) ? { value: Number(text) } : { error: "Write a whole number" })}
        onSave={(next) =>
          new Promise<void>((resolve, reject) => {
            window.__saves.push({
              value: next,
              resolve: () => {
                setValue(next);
                resolve();
              },
              reject: () => reject(new Error("offline")),
            });
          })
        }
      />
    </section>
  );
}

startWords();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <div className="ui-theme collections-page" data-theme="dark">
      <Lists />
      <Boards />
      <Photos />
      <Pickers />
      <Cells />
      <LongTable />
    </div>
  </StrictMode>,
);
