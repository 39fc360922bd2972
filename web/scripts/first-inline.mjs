// The page's first entry (src/window/first-entry.ts) built into index.html as a classic script, so
// it starts the bridge handshake and the first engine calls while the document is still parsed,
// without a request of its own. The shell's policy lists the script's hash (tools/assets), so no
// 'unsafe-inline' is needed.
//
// The first entry and the app share module instances: one bridge handshake per load, one set of
// call observers, one class per engine refusal. So the script is the only copy of the modules it
// is made of. It hands their namespaces over once (window.__tovraFirst, taken and removed by the
// app), and in the app's bundle every import of one of those modules becomes a module that
// re-exports that namespace's values. The dev server and the tests run the modules as they are.
import { rolldown } from "rolldown";
import { relative } from "node:path";

const GLOBAL = "__tovraFirst";
const HANDOFF = "\0first-entry-handoff";
const SHARED = "\0first-entry-shared:";

/** The modules `entry` is made of, entry first, each with the names it exports. */
async function moduleGraph(entry) {
  const graph = new Map();
  const variables = new Map();
  const bundle = await rolldown({
    input: entry,
    platform: "browser",
    plugins: [
      {
        name: "first-entry-graph",
        transform(code, id) {
          // The app gets each export's value once: an exported variable that changes later would
          // go stale there.
          variables.set(id, new Set([...code.matchAll(/\b(?:let|var)\s+([A-Za-z_$][\w$]*)/g)].map((m) => m[1])));
          return null;
        },
        buildEnd() {
          for (const id of this.getModuleIds()) {
            const info = this.getModuleInfo(id);
            if (!info || id.startsWith("\0")) continue;
            const changing = info.exports.filter((name) => variables.get(id)?.has(name));
            if (changing.length) this.error(`${id} exports ${changing.join(", ")} as a variable; the first entry can hand over only values that do not change`);
            graph.set(id, [...info.exports]);
          }
        },
      },
    ],
  });
  await bundle.generate({ format: "es" });
  await bundle.close();
  const ids = [...graph.keys()].sort((a, b) => (a === entry ? -1 : b === entry ? 1 : a.localeCompare(b)));
  return ids.map((id) => ({ id, exports: graph.get(id) }));
}

/** The classic script: the modules, evaluated in their order, then handed over once. */
async function classicScript(modules) {
  const source = [
    ...modules.map(({ id }, i) => `import * as m${i} from ${JSON.stringify(id)};`),
    `Object.defineProperty(window, ${JSON.stringify(GLOBAL)}, { configurable: true, value: [${modules.map((_, i) => `m${i}`).join(", ")}] });`,
  ].join("\n");
  const entryId = "\0first-entry-script";
  const bundle = await rolldown({
    input: entryId,
    platform: "browser",
    plugins: [{ name: "first-entry-script", resolveId: (id) => (id === entryId ? id : null), load: (id) => (id === entryId ? source : null) }],
  });
  const { output } = await bundle.generate({ format: "iife", minify: true, comments: false });
  await bundle.close();
  const code = output[0].code.trim();
  // The text goes into the document as it is: nothing in it may end the element.
  if (/<\/script|<!--/i.test(code)) throw new Error("the first entry's script contains '</script' or '<!--'");
  return code;
}

/** The module that takes the hand-off: once, so nothing else on the page can reach it. */
function handoffModule() {
  return [
    `const held = window[${JSON.stringify(GLOBAL)}];`,
    `delete window[${JSON.stringify(GLOBAL)}];`,
    `if (!Array.isArray(held)) throw new Error("the page's first entry did not run");`,
    `export default held;`,
  ].join("\n");
}

function sharedModule(index, names) {
  const lines = [`import held from ${JSON.stringify(HANDOFF)};`, `const m = held[${index}];`];
  for (const name of names) lines.push(name === "default" ? "export default m.default;" : `export const ${name} = m.${name};`);
  return lines.join("\n");
}

/** @param {{ entry: string, root: string }} options absolute paths of the first entry and the page's folder */
export function firstEntryInline({ entry, root }) {
  /** @type {Map<string, { index: number, exports: string[] }>} */
  const shared = new Map();
  let script = "";
  return {
    name: "first-entry-inline",
    apply: "build",
    enforce: "pre",
    async buildStart() {
      const modules = await moduleGraph(entry);
      for (const { id } of modules)
        if (relative(root, id).startsWith("..")) throw new Error(`the first entry imports ${id}, outside the page`);
      shared.clear();
      modules.forEach(({ id, exports }, index) => shared.set(id, { index, exports }));
      script = await classicScript(modules);
    },
    async resolveId(source, importer, options) {
      if (source === HANDOFF) return HANDOFF;
      if (!importer || importer.startsWith("\0") || !source.startsWith(".")) return null;
      const resolved = await this.resolve(source, importer, { ...options, skipSelf: true });
      const module = resolved && shared.get(resolved.id);
      return module ? SHARED + module.index : null;
    },
    load(id) {
      if (id === HANDOFF) return handoffModule();
      if (!id.startsWith(SHARED)) return null;
      const index = Number(id.slice(SHARED.length));
      const module = [...shared.values()].find((m) => m.index === index);
      return module ? sharedModule(index, module.exports) : null;
    },
    buildEnd() {
      // A module of the first entry bundled again would be a second instance of it.
      for (const id of this.getModuleIds())
        if (shared.has(id)) this.error(`${relative(root, id)} is in the first entry's script and in the app's bundle`);
    },
    transformIndexHtml: {
      order: "post",
      handler(html) {
        if (!html.includes("</title>")) throw new Error("index.html has no <title> to put the first entry after");
        // A replacer function: a replacement text would read "$&" or "$'" in the script as patterns.
        return html.replace("</title>", () => `</title>\n    <script>${script}</script>`);
      },
    },
  };
}
