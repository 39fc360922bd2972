// The parts folder imports in one direction: the catalogue knows every part, and no part imports it back.
import { readdirSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

type Graph = Record<string, readonly string[]>;

const FROM = /^\s*(?:import|export)\b[^;]*?\bfrom\s*["'](\.\/[^"']+)["']/gm;

/** The sibling modules a source file imports or re-exports from, type-only ones included. */
function siblingsOf(source: string): string[] {
  return [...source.matchAll(FROM)].map((match) => match[1].slice(2).replace(/\.(tsx?|js)$/, ""));
}

/** One import circle as the path around it, or null when there is none. */
function circleIn(graph: Graph): string[] | null {
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const visit = (node: string): string[] | null => {
    if (state.get(node) === "done") return null;
    if (state.get(node) === "open") return [...path.slice(path.indexOf(node)), node];
    state.set(node, "open");
    path.push(node);
    for (const next of graph[node] ?? []) {
      const found = visit(next);
      if (found) return found;
    }
    path.pop();
    state.set(node, "done");
    return null;
  };
  for (const node of Object.keys(graph)) {
    const found = visit(node);
    if (found) return found;
  }
  return null;
}

describe("import circles", () => {
  it.each<[string, Graph, string[] | null]>([
    ["a line", { a: ["b"], b: ["c"], c: [] }, null],
    ["a diamond", { a: ["b", "c"], b: ["d"], c: ["d"], d: [] }, null],
    ["two modules importing each other", { a: ["b"], b: ["a"] }, ["a", "b", "a"]],
    ["a circle behind a shared module", { a: ["d"], b: ["c"], c: ["d"], d: ["b"] }, ["d", "b", "c", "d"]],
    ["a module importing itself", { a: ["a"] }, ["a", "a"]],
  ])("finds the circle in %s", (_, graph, circle) => {
    expect(circleIn(graph)).toEqual(circle);
  });

  it.each([
    ['import { a } from "./one";\nimport type { B } from "./two.ts";', ["one", "two"]],
    ['import {\n  a,\n  b,\n} from "./three";', ["three"]],
    ['export { c } from "./four";\nexport * from "./five";', ["four", "five"]],
    ['import "./parts.css";\nimport { x } from "../elsewhere";\nimport { y } from "react";', []],
  ])("reads the sibling imports of %j", (source, siblings) => {
    expect(siblingsOf(source)).toEqual(siblings);
  });

  it("has none among the kit parts' modules", () => {
    // Read from the page folder, where the tests run.
    const folder = "src/kit/parts/";
    const graph: Graph = {};
    for (const file of readdirSync(folder)) {
      if (!/\.tsx?$/.test(file) || /\.test\.tsx?$/.test(file)) continue;
      graph[file.replace(/\.tsx?$/, "")] = siblingsOf(readFileSync(`${folder}${file}`, "utf8"));
    }
    expect(graph.catalogue).toBeDefined();
    expect(circleIn(graph)).toBeNull();
  });
});
