import { afterEach, describe, expect, it, vi } from "vitest";
import { logText } from "./console";
import { rewriteImports, shimSource, viewSource, ViewModules, type SourceImporter } from "./loader";
import { scopedCss } from "./sheets";

const shims = { react: "blob:r", "react-dom": "blob:rd", "react/jsx-runtime": "blob:j", "@tovra/ui": "blob:ui", "@tovra/module-sdk": "blob:sdk" };

describe("host-module shims", () => {
  it("exports each identifier key and the default, skipping others", () => {
    expect(shimSource("@tovra/ui", { Button: 1, default: 2, "not-ok": 3, $x: 4, "9z": 5 })).toBe(
      [
        'export const Button = globalThis.__tovraHostModules["@tovra/ui"].Button;',
        'export const $x = globalThis.__tovraHostModules["@tovra/ui"].$x;',
        'export default globalThis.__tovraHostModules["@tovra/ui"].default;',
      ].join("\n"),
    );
  });
});

describe("import rewriting", () => {
  it.each([
    ['import { useState } from "tovra-host:react";', 'import { useState } from "blob:r";'],
    ['import { createPortal } from "tovra-host:react-dom";', 'import { createPortal } from "blob:rd";'],
    ['import { jsx } from "tovra-host:react/jsx-runtime";', 'import { jsx } from "blob:j";'],
    ['import * as ui from "tovra-host:@tovra/ui"; import "tovra-host:@tovra/module-sdk";', 'import * as ui from "blob:ui"; import "blob:sdk";'],
    ["import { x } from 'tovra-host:react';", "import { x } from 'tovra-host:react';"],
    ["import { x } from `tovra-host:react`;", "import { x } from `tovra-host:react`;"],
    ['import x from "tovra-host:react-domx";', 'import x from "tovra-host:react-domx";'],
  ])("%s", (code, rewritten) => {
    expect(rewriteImports(code, shims)).toBe(rewritten);
  });

  it("puts the view's console first", () => {
    expect(viewSource('export default "x"', 'a/"b"', shims)).toBe('const console = globalThis.__tovraViewConsoles["a/\\"b\\""];\nexport default "x"');
  });
});

describe("view sheets and log texts", () => {
  it("scopes a view's CSS to its own copies", () => {
    expect(scopedCss("notes", "list", false, "p { color: red }")).toBe('@scope ([data-module="notes"][data-view="list"]:not([data-bundled])) {\np { color: red }\n}');
    expect(scopedCss("notes", "list", true, "")).toMatch(/^@scope \(\[data-module="notes"\]\[data-view="list"\]\[data-bundled\]\)/);
  });

  it("writes values as text and keeps only the view's own stack lines", () => {
    const error = new Error("boom");
    error.stack = "Error: boom\n    at f (blob:http://x/1:2:3)\n    at react (http://x/assets/index.js:1:1)";
    expect(logText(["a", 1, { b: true }, undefined, error])).toBe('a 1 {"b":true} undefined Error: boom\n    at f (blob:http://x/1:2:3)');
  });
});

// The kit and the SDK come in a chunk of their own, which the window asks for as soon as it has
// started: a view that imports them waits for that chunk, one that imports React alone does not.
describe("the host modules' load asked by a view", () => {
  afterEach(() => {
    vi.doUnmock("./host-modules");
    vi.doUnmock("../kit/icon");
    vi.resetModules();
  });

  async function loads(code: string) {
    const loads = { count: 0 };
    vi.resetModules();
    vi.doMock("./host-modules", () => {
      loads.count++;
      return { hostModules: () => ({ "@tovra/ui": {}, "@tovra/module-sdk": {} }) };
    });
    vi.doMock("../kit/icon", () => ({ loadIconSet: () => Promise.resolve() }));
    const loader = await import("./loader");
    const quiet = { log() {}, info() {}, debug() {}, warn() {}, error() {} };
    // The view itself cannot be imported here (no Blob addresses): only what comes before it counts.
    await loader.loadModuleView(code, "notes/list", quiet).catch(() => undefined);
    return loads.count;
  }

  it.each([
    ['import { Button } from "tovra-host:@tovra/ui"; export default () => null;', 1],
    ['import { useApp } from "tovra-host:@tovra/module-sdk"; export default () => null;', 1],
    ['import { jsx } from "tovra-host:react/jsx-runtime"; import { useState } from "tovra-host:react"; export default () => null;', 0],
    ["import { Button } from 'tovra-host:@tovra/ui'; export default () => null;", 0],
  ])("%s loads the host modules' chunk %i time(s)", async (code, times) => {
    expect(await loads(code)).toBe(times);
  });

  // Asked side by side, the chunk and the icon set came in together, each as late as both.
  it("asks for the icon set once the chunk has come, and has loaded once both have", async () => {
    const steps: string[] = [];
    let chunkComes = () => {};
    const chunk = new Promise<void>((resolve) => (chunkComes = resolve));
    vi.resetModules();
    vi.doMock("./host-modules", async () => {
      steps.push("chunk asked");
      await chunk;
      return { hostModules: () => ({ "@tovra/ui": {}, "@tovra/module-sdk": {} }) };
    });
    vi.doMock("../kit/icon", () => ({ loadIconSet: async () => void steps.push("icon set asked") }));
    const loader = await import("./loader");
    const loaded = loader.loadHostModules().then(() => steps.push("loaded"));
    await vi.waitFor(() => expect(steps).toEqual(["chunk asked"]));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(steps).toEqual(["chunk asked"]);
    chunkComes();
    await loaded;
    expect(steps).toEqual(["chunk asked", "icon set asked", "loaded"]);
  });
});

// A page never lets go of a module it imported: a view shown again must take the module its source
// made before, or every opening of a view would keep one more copy of its code.
describe("view modules", () => {
  function counting(made: (source: string) => { default?: unknown } | Promise<{ default?: unknown }> = () => ({ default: () => null })) {
    const imported: string[] = [];
    const importer: SourceImporter = async (source) => {
      imported.push(source);
      return made(source);
    };
    return { imported, modules: new ViewModules(importer) };
  }
  const source = (code: string, key = "notes/today") => viewSource(code, key, shims);

  it("imports a source once, however often and however soon it is asked for", async () => {
    const { imported, modules } = counting();
    const [first, second] = await Promise.all([modules.component(source("export default () => 1;")), modules.component(source("export default () => 1;"))]);
    const third = await modules.component(source("export default () => 1;"));
    expect(imported).toHaveLength(1);
    expect(second).toBe(first);
    expect(third).toBe(first);
    expect(modules.size).toBe(1);
  });

  it.each([
    ["another build of the view", source("export default () => 2;")],
    ["the same code under another console", source("export default () => 1;", "bundled:notes/today")],
  ])("imports %s anew", async (_name, other) => {
    const { imported, modules } = counting();
    await modules.component(source("export default () => 1;"));
    await modules.component(other);
    expect(imported).toHaveLength(2);
    expect(modules.size).toBe(2);
  });

  it.each([
    ["a failed import", () => Promise.reject(new SyntaxError("Unexpected token"))],
    ["a module without a default component", () => ({ default: "not a component" })],
  ])("keeps nothing of %s: the next load tries again", async (_name, failing) => {
    let fails = true;
    const { imported, modules } = counting((text) => (fails ? failing() : { default: () => text }));
    await expect(modules.component(source("export default 1;"))).rejects.toThrow();
    expect(modules.size).toBe(0);
    fails = false;
    await expect(modules.component(source("export default 1;"))).resolves.toBeTypeOf("function");
    expect(imported).toHaveLength(2);
  });

  it("tells the default-export problem in the view's words", async () => {
    const { modules } = counting(() => ({ default: 3 }));
    await expect(modules.component(source("export default 3;"))).rejects.toThrow("The view has no default-exported component.");
  });
});
