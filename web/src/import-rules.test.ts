// @vitest-environment node
// The import rules that `npm run lint` holds the page to, tried on small trees that break them.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { cruise, type IConfiguration } from "dependency-cruiser";
import { afterAll, describe, expect, it } from "vitest";

type Tree = Record<string, string>;

const made: string[] = [];
afterAll(() => made.forEach((folder) => rmSync(folder, { recursive: true, force: true })));

async function rulesBroken(tree: Tree): Promise<string[]> {
  const folder = mkdtempSync(join(tmpdir(), "page-imports-"));
  made.push(folder);
  for (const [file, text] of Object.entries(tree)) {
    mkdirSync(dirname(join(folder, file)), { recursive: true });
    writeFileSync(join(folder, file), text);
  }
  // Read from the page folder, where the tests run.
  const config = ((await import(/* @vite-ignore */ resolve(".dependency-cruiser.mjs"))) as { default: IConfiguration }).default;
  // The small trees have no compiler settings of their own.
  const { tsConfig: _, ...options } = config.options ?? {};
  const result = await cruise(["src"], { ...options, ruleSet: { forbidden: config.forbidden }, validate: true, baseDir: folder });
  if (typeof result.output === "string") throw new Error("the cruise gave text, not a result");
  return [...new Set(result.output.summary.violations.map((violation) => violation.rule.name))].sort();
}

describe("the page's import rules", () => {
  it.each<[string, Tree, string[]]>([
    [
      "floors imported downwards, with the kit's index gathering its sub-folders",
      {
        "src/main.tsx": 'import { w } from "./window/w";\nexport const m = w;',
        "src/window/w.ts": 'import { s } from "./../sdk/s";\nimport type { Layout } from "../layout-format/format";\nexport const w: Layout | number = s;',
        "src/layout-format/format.ts": "export type Layout = { id: string };",
        "src/sdk/s.ts": 'import { list } from "../kit";\nimport type { Layout } from "../layout-format/format";\nexport const s: Layout | number = list;',
        "src/kit/index.ts": 'export { list } from "./lists/list";',
        "src/kit/lists/list.ts": 'import { cx } from "../classes";\nexport const list = cx;',
        "src/kit/classes.ts": "export const cx = 1;",
        "src/kit/classes.test.ts": 'import { w } from "../window/w";\nexport const t = w;',
      },
      [],
    ],
    [
      "two modules importing each other by type only",
      {
        "src/host/loader.ts": 'import type { Made } from "./made";\nexport type Table = Made;',
        "src/host/made.ts": 'import type { Table } from "./loader";\nexport type Made = { table?: Table };',
      },
      ["no-file-loop"],
    ],
    [
      "two kit folders importing each other through different files",
      {
        "src/kit/lists/move-menu.ts": 'import { popup } from "../overlays/popup";\nexport const menu = popup;',
        "src/kit/lists/list.ts": "export const list = 1;",
        "src/kit/overlays/popup.ts": "export const popup = 1;",
        "src/kit/overlays/dialog.ts": 'import { list } from "../lists/list";\nexport const dialog = list;',
      },
      ["no-folder-loop"],
    ],
    [
      "a loop of three top folders",
      {
        "src/keys/tables.ts": 'import { check } from "../commands/check";\nexport const tables = check;',
        "src/commands/check.ts": 'import { sizes } from "../layout/sizes";\nexport const check = sizes;',
        "src/layout/sizes.ts": "export const sizes = 1;",
        "src/layout/providers.ts": 'import { tables } from "../keys/tables";\nexport const providers = tables;',
      },
      ["no-folder-loop"],
    ],
    [
      "the SDK reaching into the app around it",
      {
        "src/sdk/pure.ts": 'import { SIZES } from "../window/state";\nexport const sizes = SIZES;',
        "src/sdk/index.ts": 'export { APP } from "../commands/app";\nexport { sizes } from "./pure";',
        "src/sdk/slots.ts": 'import type { Main } from "../main";\nexport type Slot = Main;',
        "src/window/state.ts": "export const SIZES = [1];",
        "src/commands/app.ts": "export const APP = 1;",
        "src/main.tsx": "export type Main = number;",
      },
      ["sdk-stands-alone"],
    ],
  ])("%s", async (_, tree, broken) => {
    expect(await rulesBroken(tree)).toEqual(broken);
  });
});
