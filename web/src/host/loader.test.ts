import { describe, expect, it } from "vitest";
import { logText } from "./console";
import { rewriteImports, shimSource, viewSource } from "./loader";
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
