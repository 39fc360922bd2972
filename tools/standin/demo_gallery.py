"""The kit gallery: one module view that shows the kit's lists, board, photos, fields, charts and calendars.

It joins the module views demo as the module "kit" with the view "gallery"; the notes list has a
button for it and the layout the key mod+shift+k.
"""

from __future__ import annotations

import base64
import struct
import zlib

import demo_views


def _png(red: int, green: int, blue: int, size: int = 24) -> str:
    """A plain square of one colour as PNG in base64, so the photo grid has real pictures to show."""
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    row = b"\x00" + bytes([red, green, blue]) * size
    pixels = zlib.compress(row * size)
    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    raw = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")
    return base64.b64encode(raw).decode("ascii")


_COLOURS = [(214, 80, 80), (214, 160, 70), (120, 190, 90), (70, 170, 160), (80, 130, 210), (140, 100, 210), (200, 90, 170), (120, 120, 130)]
_PICTURES = ",\n".join(
    f'  {{ id: "p{at}", alt: "Colour {at + 1}", caption: "Colour {at + 1}", picture: {{ base64: "{_png(*colour)}", media_type: "image/png" }} }}'
    for at, colour in enumerate(_COLOURS * 3)
)

_GALLERY = r"""
import { jsx, jsxs } from "tovra-host:react/jsx-runtime";
import { useEffect, useShared, useState, useTargetLink } from "tovra-host:@tovra/module-sdk";
import {
  AddRow, Board, CellInput, Checkbox, ChoiceList, Combobox, CommandList, DateField, Form, List, ListRow,
  NumberField, PhotoGrid, RadioGroup, ScaleField, SelectField, Slider, TextAreaField, TextField, TimeField, Toggle, Button,
  MessageRow, EarlierConversations, BeforeNow, ImagePreview, usePicture,
  Alert, Avatar, Breadcrumb, Change, Count, ProgressBar, QrCode, SegmentedControl, SkyScene, Tabs,
  AreaChart, Checklist, LineChart, MonthGrid, Pagination, StatTile, Table, TimeGrid, addDays, dayKey, startOfDay,
} from "tovra-host:@tovra/ui";
__SHOWN_HERE__
const PHOTOS = [
__PICTURES__
];
const COLUMNS = [{ id: "todo", label: "To do" }, { id: "doing", label: "Doing" }, { id: "done", label: "Done" }];
const FRUIT = ["Apples", "Apricots", "Bananas", "Grapes", "Pears", "Plums"].map((label) => ({ value: label.toLowerCase(), label }));
const COMMANDS = [
  { id: "new", label: "New note", hint: "Start an empty note", group: { key: "notes", label: "Notes" } },
  { id: "find", label: "Find in notes", group: { key: "notes", label: "Notes" } },
  { id: "theme", label: "Switch theme", group: { key: "app", label: "App" } },
  { id: "size", label: "Larger text", group: { key: "app", label: "App" } },
];

const DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday"];
const LIBRARY = Array.from({ length: 120 }, (_, at) => ({ ...PHOTOS[at % PHOTOS.length], id: "lib" + at, alt: "Picture " + (at + 1) }));
const dayOf = (photo) => {
  const day = DAYS[Math.floor(Number(photo.id.slice(3)) / 30)];
  return { key: day, label: day, description: "30 pictures" };
};
const CONVERSATIONS = [
  { id: 3, title: "Planning the garden", at: new Date(Date.now() - 3600e3).toISOString() },
  { id: 2, title: "", at: new Date(Date.now() - 3 * 86400e3).toISOString() },
  { id: 1, title: "Books to read", at: "2025-11-02T10:00:00Z" },
];

const TODAY = startOfDay(new Date());
const dayOffset = (n) => dayKey(addDays(TODAY, n));
const WAVE = Array.from({ length: 60 }, (_, at) => ({ date: dayOffset(at - 59), value: Math.round(50 + 14 * Math.sin(at / 6) + at / 3) }));
const SPEND = ["Food", "Rent", "Fun"].map((label, index) => ({
  id: label.toLowerCase(),
  label,
  points: Array.from({ length: 12 }, (_, at) => ({ date: dayOffset(at - 11), value: 20 + index * 15 + ((at * (index + 3)) % 9) })),
}));
const PANTRY = [
  { id: "1", name: "Apples", count: 12 },
  { id: "2", name: "Bread", count: 2 },
  { id: "3", name: "Cheese", count: 1 },
];
const hour = (days, h, m = 0) => new Date(addDays(TODAY, days).setHours(h, m));

function Calendars() {
  const [items, setItems] = useState([
    { id: "trip", title: "Trip", start: addDays(TODAY, 1), end: addDays(TODAY, 3), allDay: true },
    { id: "dentist", title: "Dentist", start: hour(0, 9), end: hour(0, 10) },
    { id: "lunch", title: "Lunch", start: hour(0, 12), end: hour(0, 13) },
  ]);
  const change = (id, range) => setItems((now) => now.map((item) => (item.id === id ? { ...item, ...range } : item)));
  const create = (range) => setItems((now) => [...now, { id: "new" + now.length, title: "New", ...range }]);
  const label = (item) => item.title;
  return jsxs("div", { className: "kit-gallery-section", children: [
    jsx(MonthGrid, { label: "This month", month: TODAY, now: new Date(), items, itemLabel: label, onCreate: create, onChange: change }),
    jsx("div", { className: "kit-gallery-week", children: jsx(TimeGrid, { label: "These days", days: [0, 1, 2].map((n) => addDays(TODAY, n)), scrollTo: "now", now: new Date(),
      items, itemLabel: label, onCreate: create, onChange: change }) }),
  ] });
}

function Preview() {
  const src = usePicture(PHOTOS[4].picture);
  return jsx(ImagePreview, { src, alt: "A blue square", title: "Blue" });
}

function section(title, children) {
  return jsxs("section", { className: "kit-gallery-section", children: [jsx("h2", { children: title }), ...children] });
}

export default function Gallery() {
  const [rows, setRows] = useState(["Inbox", "Later", "Archive"]);
  const [selectedRow, setSelectedRow] = useState("Inbox");
  const [answer, setAnswer] = useState(null);
  const [ran, setRan] = useState("");
  const [cards, setCards] = useState([
    { id: "a", column: "todo", title: "Plan the trip", description: "Trains, a place to stay and a rough route." },
    { id: "b", column: "todo", title: "Call the plumber" },
    { id: "c", column: "doing", title: "Paint the hallway", meta: "Saturday" },
    { id: "d", column: "done", title: "Return the books" },
  ]);
  const [selected, setSelected] = useState([]);
  const [text, setText] = useState("");
  const [count, setCount] = useState(3);
  const [day, setDay] = useState("");
  const [time, setTime] = useState("09:30");
  const [notes, setNotes] = useState("");
  const [fruit, setFruit] = useState("pears");
  const [many, setMany] = useState(["apples", "grapes", "plums"]);
  const [scale, setScale] = useState(3);
  const [check, setCheck] = useState(true);
  const [radio, setRadio] = useState("week");
  const [volume, setVolume] = useState(40);
  const [on, setOn] = useState(true);
  const [amount, setAmount] = useState(120);
  const [tab, setTab] = useState("sky");
  const [weather, setWeather] = useState("clear");
  const [page, setPage] = useState(2);
  const [steps, setSteps] = useState([
    { id: "a", title: "Book the train", done: true },
    { id: "b", title: "Pack the tent", done: false, due: dayOffset(-1) },
    { id: "c", title: "Buy a map", done: false, due: dayOffset(2) },
  ]);
  const move = (id, to) => setCards((now) => {
    const card = now.find((each) => each.id === id);
    const rest = now.filter((each) => each.id !== id);
    const before = rest.filter((each) => each.column === to.column)[to.index];
    const at = before ? rest.indexOf(before) : rest.length;
    return [...rest.slice(0, at), { ...card, column: to.column }, ...rest.slice(at)];
  });
  return jsxs("div", { className: "kit-gallery", children: [
    jsx(ShownHere, { module: "kit", view: "gallery", name: "kit/gallery" }),
    jsx("h1", { children: "Kit gallery" }),
    section("List", [
      jsx(List, { label: "Places", selectedId: selectedRow, onSelect: setSelectedRow, shortcuts: { Delete: (id) => setRows((now) => now.filter((row) => row !== id)) },
        children: rows.map((row) => jsx(ListRow, { id: row, title: row, description: row === "Inbox" ? "New things land here" : undefined, properties: String(row.length) }, row)) }),
      jsx(AddRow, { label: "Add a place", onAdd: (name) => setRows((now) => [...now, name]) }),
    ]),
    section("Messages", [
      jsx(List, { label: "Mail", children: [
        jsx(MessageRow, { id: "m1", from: "Ada Lind", subject: "Garden plans", preview: "I found the seeds we talked about, and a spade.", count: 3, unread: true, when: "10:42" }, "m1"),
        jsx(MessageRow, { id: "m2", from: "Bo Berg", subject: "Saturday", preview: "Would eleven work for you?", unread: false, when: "Tue" }, "m2"),
      ] }),
      jsx(EarlierConversations, { conversations: CONVERSATIONS, onOpen: (id) => setRan("conversation " + id) }),
      jsx(List.Skeleton, { label: "Loading the list", count: 2 }),
    ]),
    section("Choices", [
      jsx(ChoiceList, { label: "How often?", value: answer, onChange: setAnswer, options: [
        { id: "day", label: "Every day", description: "A short note each morning" },
        { id: "week", label: "Every week" },
      ] }),
    ]),
    section("Command list", [
      jsx("div", { className: "kit-gallery-frame", children: jsx(CommandList, { label: "Commands", items: COMMANDS, onChoose: setRan }) }),
      jsx("p", { className: "kit-gallery-note", children: ran ? "Chose " + ran : "Type to rank the commands." }),
    ]),
    section("Board", [jsx(Board, { label: "Chores", columns: COLUMNS, cards, onMove: move, onOpen: () => undefined })]),
    section("Photo grid", [
      jsx(PhotoGrid, { label: "Colours", photos: PHOTOS.slice(0, 3), lead: 3 }),
      jsx(PhotoGrid, { label: "More colours", photos: PHOTOS, size: "sm", selected, onSelectedChange: setSelected }),
      jsx(BeforeNow, { label: "The hallway", before: { ...PHOTOS[0], caption: undefined, alt: undefined, day: "2025-09-14" }, now: { ...PHOTOS[3], caption: undefined, alt: undefined, day: "2026-03-02" } }),
      jsx(Preview, {}),
      jsx("div", { className: "kit-gallery-library", children: jsx(PhotoGrid, { label: "Library", photos: LIBRARY, groupOf: dayOf, size: "sm", selected, onSelectedChange: setSelected }) }),
      jsx(PhotoGrid.Skeleton, { label: "Loading pictures", count: 6, size: "sm" }),
    ]),
    section("Fields", [
      jsx(Form, { onSubmit: () => setRan("the form"), children: [
        jsx(TextField, { label: "Title", value: text, onChange: setText, placeholder: "A short title", description: "Shown above the note." }, "t"),
        jsx(NumberField, { label: "Copies", value: count, onChange: setCount, min: 0, error: count === null ? "Write a number" : undefined }, "n"),
        jsx(DateField, { label: "Day", value: day, onChange: setDay, placeholder: "No day yet" }, "d"),
        jsx(TimeField, { label: "Time", value: time, onChange: setTime }, "ti"),
        jsx(TextAreaField, { label: "Notes", value: notes, onChange: setNotes }, "ta"),
        jsx(SelectField, { label: "Fruit", value: fruit, onChange: setFruit, options: FRUIT }, "s"),
        jsx(Combobox, { label: "Basket", multiple: true, done: true, value: many, onChange: setMany, options: FRUIT, placeholder: "Nothing yet" }, "c"),
        jsx(ScaleField, { label: "How was it?", steps: [1, 2, 3, 4, 5], value: scale, onChange: setScale, low: "Poor", high: "Great" }, "sc"),
        jsx(Checkbox, { label: "Remind me", checked: check, onChange: setCheck, description: "A notice on the day." }, "cb"),
        jsx(RadioGroup, { label: "Repeat", value: radio, onChange: setRadio, options: [{ id: "day", label: "Daily" }, { id: "week", label: "Weekly", description: "On the same weekday" }] }, "r"),
        jsx(Slider, { label: "Volume", value: volume, onChange: setVolume, valueText: volume + " %" }, "sl"),
        jsx(Toggle, { label: "Sound", checked: on, onChange: setOn }, "to"),
        jsx(Button, { submit: true, variant: "primary", children: "Save" }, "b"),
      ] }),
      jsxs("p", { className: "kit-gallery-note", children: ["Amount in a table cell: ", jsx(CellInput, { label: "Amount", value: amount, onSave: setAmount,
        parse: (text) => (/^\d+$/.test(text.trim()) ? { value: Number(text) } : { error: "Write a whole number" }) })] }),
    ]),
    section("Status", [
      jsx(Breadcrumb, { items: ["Home", "Garden", "Beds", "North", "Tomatoes"].map((label) => ({ id: label, label })), onOpen: setRan }),
      jsx(Alert, { tone: "success", title: "Synced", children: "All notes are up to date." }),
      jsx(ProgressBar, { label: "Packed", value: 7, max: 10, milestones: [{ value: 5, label: "Half" }, { value: 10, label: "All" }] }),
      jsxs("p", { className: "kit-gallery-note", children: [jsx(Avatar, { name: "anna.berg@x.se" }), " ", jsx(Change, { value: -0.05, unit: "percent", goodWhen: "down", arrow: true }), " ", jsx(Count, { count: 120, label: "Unread" })] }),
    ]),
    section("Charts and tables", [
      jsx(LineChart, { label: "Steps", series: [{ id: "steps", label: "Steps", points: WAVE }], markers: [{ date: dayOffset(-20), label: "New shoes" }] }),
      jsx(AreaChart, { label: "Spending", series: SPEND, stack: "percent" }),
      jsx(StatTile, { label: "Visitors", value: 1204, delta: "+12%", trend: WAVE.slice(-20), trendAs: "filled" }),
      jsx(Table, { label: "Pantry", rows: PANTRY, getRowId: (row) => row.id, columns: [
        { key: "name", header: "Name", render: (row) => row.name },
        { key: "count", header: "Count", align: "end", render: (row) => row.count },
      ] }),
      jsx(Pagination, { label: "Pages", page, pages: 10, onPage: setPage }),
      jsx(Checklist, { label: "Before the trip", steps, onCheck: (id, done) => setSteps((now) => now.map((step) => (step.id === id ? { ...step, done } : step))) }),
    ]),
    section("Calendars", [jsx(Calendars, {})]),
    section("Sky and QR code", [
      jsx(Tabs, { label: "Show", value: tab, onChange: setTab, options: [{ id: "sky", label: "Sky" }, { id: "qr", label: "QR code" }], children: tab === "sky"
        ? jsxs("div", { className: "kit-gallery-section", children: [
            jsx(SegmentedControl, { label: "Weather", value: weather, onChange: setWeather, options: [{ id: "clear", label: "Clear" }, { id: "rain", label: "Rain" }, { id: "snow", label: "Snow" }] }),
            jsx(SkyScene, { cover: weather === "clear" ? 30 : undefined, rain: weather === "rain" ? 50 : 0, snow: weather === "snow" ? 40 : 0, windFrom: 90 }),
          ] })
        : jsx(QrCode, { data: "https://example.com/pair?code=4F2A", label: "Pairing code", size: 160 }) }),
    ]),
  ] });
}
""".replace("__PICTURES__", _PICTURES).replace("__SHOWN_HERE__", demo_views.SHOWN_HERE)

_GALLERY_CSS = """
.kit-gallery { padding: 24px; display: grid; gap: 32px; max-width: 760px; }
.kit-gallery h1 { margin: 0; font-size: 1.5rem; }
.kit-gallery-section { display: grid; gap: 12px; }
.kit-gallery-section h2 { margin: 0; font-size: 1rem; }
.kit-gallery-frame { border: 1px solid var(--color-border); border-radius: 8px; max-width: 360px; }
.kit-gallery-note { margin: 0; color: var(--color-muted); }
.kit-gallery-week { height: 360px; border: 1px solid var(--color-border); border-radius: 8px; overflow: hidden; }
.kit-gallery-library { height: 280px; overflow-y: auto; border: 1px solid var(--color-border); border-radius: 8px; padding: 0 8px; }
"""

demo_views.MODULES.append({
    "id": "kit",
    "build": {"name": {"en": "Kit gallery", "sv": "Komponentgalleri"}, "views": {"gallery": demo_views._view("Kit gallery", _GALLERY, _GALLERY_CSS)}, "uses": []},
    "issues": [],
    "missingConnectors": [],
    "keeps": {},
})
demo_views.LAYOUT["keys"]["mod+shift+k"] = {"command": "link.open", "args": {"module": "kit", "view": "gallery"}, "title": "Show the kit gallery"}
