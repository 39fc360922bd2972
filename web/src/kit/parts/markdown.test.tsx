import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { KitConversation, KitTurn } from "./conversation";
import { KitParts } from "./kit-parts";
import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import { unified } from "unified";
import { blockTree, copyTree, splitBlocks, splitGrown } from "./markdown";
import { Markdown } from "./markdown-parts";

beforeAll(() => startWords());
afterEach(cleanup);

const kit = (json: string, run = "```") => `${run}kit\n${json}\n${run}`;
const CHOICES = kit('{"type":"Choices","props":{"label":"Which day?","choices":[{"label":"Monday"},{"label":"Tuesday","reply":"tue"}]}}');

describe("Markdown", () => {
  it("never draws raw HTML and never loads pictures", () => {
    const { container } = render(<Markdown>{'<img src=x onerror="alert(1)"> **bold** ![a cat](http://x/cat.png) <script>alert(2)</script>'}</Markdown>);
    expect(container.querySelector("img, script")).toBeNull();
    expect(container.querySelector("strong")?.textContent).toBe("bold");
    expect(container.textContent).toContain("a cat");
    expect(container.textContent).toContain("<script>");
  });

  it.each([
    ["[site](https://example.com/a)", "https://example.com/a"],
    ["[mail](mailto:a@b.se)", "mailto:a@b.se"],
    ["[page](docs/a.md)", "docs/a.md"],
    ["[x](javascript:alert(1))", null],
    ["[x](data:text/html,hi)", null],
  ])("hands %s to the link handler or shows it as text", (text, href) => {
    const open = vi.fn();
    const { container } = render(<Markdown onOpenLink={open}>{text}</Markdown>);
    const link = container.querySelector("a");
    if (href === null) {
      expect(link).toBeNull();
      expect(container.textContent).toBe("x");
      return;
    }
    expect(link?.getAttribute("href")).toBe(href);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    link!.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(open).toHaveBeenCalledWith(href);
  });

  it("shows links as text without a handler, and an inner markdown uses the outer handler", () => {
    const { container, rerender } = render(<Markdown>{"[site](https://example.com)"}</Markdown>);
    expect(container.querySelector("a")).toBeNull();
    const open = vi.fn();
    rerender(<Markdown onOpenLink={open} parts={{}}>{kit('{"type":"Text","props":{"text":"[in](https://a.se)"}}')}</Markdown>);
    fireEvent.click(container.querySelector("a")!);
    expect(open).toHaveBeenCalledWith("https://a.se");
  });

  it("draws kit fences only with parts, and in quotes and list items too", () => {
    const badge = kit('{"type":"Badge","props":{"text":"Paid"}}');
    const { container, rerender } = render(<Markdown>{badge}</Markdown>);
    expect(container.querySelector("pre code")?.textContent).toContain("Badge");
    rerender(<Markdown parts={{}}>{`> ${badge.split("\n").join("\n> ")}\n\n- item\n\n  ${badge.split("\n").join("\n  ")}`}</Markdown>);
    expect(container.querySelectorAll(".ui-kit-parts .ui-badge")).toHaveLength(2);
    expect(container.querySelector("pre")).toBeNull();
  });

  it("offers no reply part as a control when two are in one message, counting quotes and list items", () => {
    const reply = vi.fn(() => Promise.resolve());
    const quoted = `> ${CHOICES.split("\n").join("\n> ")}`;
    const { container, rerender } = render(<Markdown parts={{ reach: { reply } }}>{CHOICES}</Markdown>);
    expect(container.querySelector(".ui-choice-list")).not.toBeNull();
    rerender(<Markdown parts={{ reach: { reply } }}>{`${CHOICES}\n\ntext\n\n${quoted}`}</Markdown>);
    expect(container.querySelector(".ui-choice-list")).toBeNull();
    expect([...container.querySelectorAll(".ui-kit-words")].map((node) => node.textContent)).toEqual(["Which day?\nMonday\nTuesday", "Which day?\nMonday\nTuesday"]);
  });

  it("keeps finished blocks while a reply streams", () => {
    const text = "First paragraph.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nLast";
    const { container, rerender } = render(<Markdown>{text}</Markdown>);
    const table = container.querySelector("table");
    rerender(<Markdown>{`${text} words`}</Markdown>);
    expect(container.querySelector("table")).toBe(table);
    expect(container.textContent).toContain("Last words");
  });
});

describe("splitBlocks", () => {
  it.each([
    ["paragraphs", "a\n\nb", ["a\n", "b"]],
    ["a blank line inside a fence", "```kit\n[\n\n]\n```\n\nb", ["```kit\n[\n\n]\n```\n", "b"]],
    ["one list with blank lines between items", "- a\n\n- b\n\nc", ["- a\n\n- b\n", "c"]],
    ["an indented continuation", "- a\n\n  more\n\nc", ["- a\n\n  more\n", "c"]],
    ["a reference definition keeps one block", "[a][1]\n\n[1]: https://a.se", ["[a][1]\n\n[1]: https://a.se"]],
  ])("%s", (_, text, blocks) => {
    expect(splitBlocks(text)).toEqual(blocks);
  });
});

describe("KitParts in a conversation", () => {
  const turns = (answer?: string) => [
    { id: "a1", from: "agent" as const, text: CHOICES },
    ...(answer !== undefined ? [{ id: "p1", from: "person" as const, text: answer }, { id: "a2", from: "agent" as const, text: "ok" }] : []),
  ];

  it("lets only the answering turn reply, and sends the reply text", async () => {
    const send = vi.fn(() => Promise.resolve());
    const fence = CHOICES.split("\n")[1];
    const { container, rerender } = render(
      <KitConversation send={send} turns={turns()}>
        <KitTurn id="a1">
          <KitParts fence={fence} />
        </KitTurn>
      </KitConversation>,
    );
    const options = () => [...container.querySelectorAll<HTMLButtonElement>(".ui-choice-list button")];
    await act(async () => fireEvent.click(options()[1]));
    expect(send).toHaveBeenCalledWith("tue");
    rerender(
      <KitConversation send={send} turns={turns()} working>
        <KitTurn id="a1">
          <KitParts fence={fence} />
        </KitTurn>
      </KitConversation>,
    );
    expect(options().every((option) => option.disabled)).toBe(true);
  });

  it.each([
    ["the reply text", "tue", "1"],
    ["the reply text and a blank line", "tue\n\nand more", "1"],
    ["the label when there is no reply", "Monday", "0"],
    ["text that only starts with it", "tuesday", null],
  ])("reads an answer sent after the turn: %s", (_, answer, chosen) => {
    const { container } = render(
      <KitConversation turns={turns(answer)}>
        <KitTurn id="a1">
          <KitParts fence={CHOICES.split("\n")[1]} />
        </KitTurn>
      </KitConversation>,
    );
    const picked = [...container.querySelectorAll(".ui-choice-list button")].findIndex((button) => button.getAttribute("aria-current") === "true");
    expect(picked === -1 ? null : String(picked)).toBe(chosen);
  });

  it("opens larger parts in a dialog titled by their label", () => {
    render(
      <KitConversation>
        <KitParts fence='{"type":"Card","props":{"title":"Trip"},"children":[{"type":"Badge","props":{"text":"b"}}]}' />
      </KitConversation>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Open larger" }));
    expect(document.querySelector(".ui-kit-larger-body .ui-card")).not.toBeNull();
    expect(screen.getAllByText("Trip").length).toBeGreaterThan(1);
  });

  it("shows the words of a part whose drawing throws", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const Broken = () => {
      throw new Error("no");
    };
    const reach = { parts: { offered: [{ type: "trips/map", description: "a map", props: { label: "its name" } }], show: () => <Broken /> } };
    const { container } = render(<KitParts fence='{"type":"trips/map","props":{"label":"Trips","zoom":3}}' reach={reach} />);
    expect(container.querySelector(".ui-kit-words")?.textContent).toBe("Trips");
  });
});

describe("splitting a growing text", () => {
  it("gives at every length what splitting it whole gives", () => {
    const texts = [
      "Intro\n\n- a\n\n- b\n\n  more\n\n```kit\n[\n\n1]\n```\n\nEnd [x][1]\n\n[1]: https://a.se\n\ndone",
      "# T\n\n~~~\n\n~~~\n\n    code\n\npara\n\n1. one\n\n2. two\n\nlast",
      'Para\n\nMore\n\n```kit\n{"a":\n\n"`"}\n~~~\n````\n\nx\n\n``` a`b\n\ny\n\n````kit\n[1,\n\n```\n\n2]\n`````  \n\nz',
      "One\n\nTwo\n\n```kit\n{\n\n[a]: b\n}\n```\n\nend",
      "A\n\nB\n<!--\n\nc\n\n-->\n\nd\n\n<pre>\n\n</pre>\n\ne\n\n<?\n\n?>\n\nf",
    ];
    for (const text of texts) {
      for (const step of [1, 3, 7, 16, 64]) {
        let before = "";
        let parts: string[] = [];
        for (let end = step; end < text.length + step; end += step) {
          const now = text.slice(0, end);
          parts = splitGrown(before, parts, now);
          before = now;
          expect(parts, JSON.stringify(now)).toEqual(splitBlocks(now));
        }
      }
    }
  });
});

describe("splitting a fence that grows by more than a line", () => {
  const before = "A\n\nB\n\n```kit\n{\"a\":1,";
  it.each([
    ["a definition on a new line", "\n[r]: https://a.se\n2}"],
    ["a definition finished on the last line", "[r]: https://a.se"],
    ["the fence closing, then a new block", "\n```\n\nC"],
    ["the fence closing between added lines", "\n2}\n```\nafter"],
    ["a longer run that closes", "\n````  \n\nC"],
    ["lines that close nothing", "\n~~~\n``` js\n  ```x\n\nmore"],
  ])("gives what splitting it whole gives: %s", (_, added) => {
    expect(splitGrown(before, splitBlocks(before), before + added)).toEqual(splitBlocks(before + added));
  });
});

describe("copying a block's tree", () => {
  it("gives an equal tree that shares no object or array with the original, however deep", () => {
    const tree = unified().use(remarkParse).use(remarkGfm).parse("# T\n\n> - a **b** [c](d)\n\n| x | y |\n| - | - |\n| 1 | 2 |\n\n```kit\n[1]\n```");
    const copy = copyTree(tree);
    expect(copy).toStrictEqual(tree);
    const objects = (value: unknown, into = new Set<unknown>()): Set<unknown> => {
      if (value !== null && typeof value === "object") {
        into.add(value);
        for (const inner of Object.values(value)) objects(inner, into);
      }
      return into;
    };
    const original = objects(tree);
    for (const value of objects(copy)) expect(original.has(value)).toBe(false);
    let deep: { children: unknown[] } = { children: [] };
    for (let level = 0; level < 100_000; level += 1) deep = { children: [deep] };
    expect(() => copyTree(deep)).not.toThrow();
  });
});

describe("an open fence block", () => {
  const parse = (text: string) => unified().use(remarkParse).use(remarkGfm).parse(text);
  const code = (tree: ReturnType<typeof parse>) => tree.children.map((node) => (node.type === "code" ? { lang: node.lang, meta: node.meta, value: node.value } : node.type));
  it.each([
    ["```kit\n[{\"type\":\"Text\""],
    ["```kit json extra\n[1,\n  2"],
    ["  ~~~~kit\n   a\n  b\n c\n```\n~~~"],
    ["```\nplain"],
    ["```kit"],
    ["```kit\n[1]\n```"],
    ["``` k`it\nnot a fence"],
    ["```kit\n[1,\n"],
    ["```\n\n"],
    ["  ```\n  a\n  \n"],
  ])("reads %j as the parser does", (text) => {
    expect(code(blockTree(text) as ReturnType<typeof parse>)).toEqual(code(parse(text)));
  });
});

describe("a reply drawn as it streams", () => {
  // One parse of the whole text, drawn as Markdown draws it without a link handler or kit parts.
  const whole = (text: string) =>
    render(
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={{ a: ({ children }) => <>{children}</>, img: ({ alt }) => <>{alt ?? ""}</> }}>
        {text}
      </ReactMarkdown>,
    ).container.innerHTML;

  it.each([
    ["a comment with blank lines", "Intro\n\n<!--\n\n# not a heading\n\n- nor a list\n\n-->\n\nAfter *it*\n\nEnd"],
    ["a pre block with blank lines", "Intro\n<pre>\n\n  one\n\n\ntwo\n</pre>\n\nAfter\n\n<PRE class=x>\n\na</pre> tail\n\nz"],
    ["other raw blocks", "<?\n\nx\n\n?>\n\n<!DOCTYPE\n\nhtml>\n\n<![CDATA[\n\n]]>\n\n<script>\n\n</style>\n\nlast"],
    ["blocks that close on their first line", "<!-- a -->\n\nb\n\n<pre>c</pre>\n\nd\n\n<!-->\n\ne\n\n-->\n\nf"],
    ["a fence and a comment inside each other", "```\n<!--\n\n```\n\nx\n\n<!--\n```\n\n-->\n\ny"],
    ["leading blank lines", "\n\nText\n\n<!--\n\n-->"],
  ])("ends equal to the whole reply at every prefix: %s", (_, reply) => {
    const streamed = render(<Markdown>{""}</Markdown>);
    for (let end = 1; end <= reply.length; end += 1) {
      const text = reply.slice(0, end);
      streamed.rerender(<Markdown>{text}</Markdown>);
      const expected = whole(text);
      expect(streamed.container.firstElementChild!.innerHTML, JSON.stringify(text)).toBe(expected);
    }
  });
});
