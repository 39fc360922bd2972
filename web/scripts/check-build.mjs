// Checks that dist/ has the shape the shell embeds, and prints the sizes:
// index.html with one inline script (the first entry, whose hash the shell's policy lists) after
// the one script it loads and the style sheet, so both are asked for before the first entry runs;
// the index script, which holds the window and needs no other script, pdfPages, and the chunks
// loaded later (the host modules that views import, which need no script but the index script;
// the icon set; the dialogs opened later and what they share); one style sheet, the thirteen font
// files, no other inline script, no inline style, no data: font.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

// A file URL's path keeps its escapes (a space is %20): fileURLToPath gives the folder's real name.
const dist = fileURLToPath(new URL('../dist/', import.meta.url));
const problems = [];
const assets = readdirSync(join(dist, 'assets'));
const top = readdirSync(dist).filter((n) => n !== 'assets');

const named = (re) => assets.filter((n) => re.test(n));
const scripts = named(/\.js$/);
const indexJs = named(/^index-[\w-]{8}\.js$/);
const pdfJs = named(/^pdfPages-[\w-]{8}\.js$/);
const hostJs = named(/^host-modules-[\w-]{8}\.js$/);
const iconJs = named(/^icon-set-[\w-]{8}\.js$/);
const css = named(/\.css$/);
const fonts = named(/\.woff2$/);
const expectedFonts = [
  ...['latin', 'latin-ext', 'cyrillic', 'cyrillic-ext', 'greek', 'greek-ext', 'vietnamese'].map(
    (s) => `inter-${s}-wght-normal`,
  ),
  ...['latin', 'latin-ext', 'vietnamese'].flatMap((s) => [
    `newsreader-${s}-opsz-normal`,
    `newsreader-${s}-opsz-italic`,
  ]),
];

if (top.join() !== 'index.html') problems.push(`unexpected files beside index.html: ${top.join(', ')}`);
if (indexJs.length !== 1 || hostJs.length !== 1 || iconJs.length !== 1 || pdfJs.length !== 1)
  problems.push(`expected one each of the index, host-modules, icon-set and pdfPages scripts, found: ${scripts.join(', ')}`);
const strays = scripts.filter((n) => !/^[a-zA-Z][\w-]*-[\w-]{8}\.js$/.test(n));
if (strays.length) problems.push(`scripts not named as the build names chunks: ${strays.join(', ')}`);
// The scripts a chunk needs before it runs (its static imports; a dynamic import is written with
// backquotes). The first draw must wait for no chunk but the index script.
const staticImports = (name) =>
  [...readFileSync(join(dist, 'assets', name), 'utf8').matchAll(/(?:^|[;\n])import\s*(?:[\w$*{][^"'`;]*?from\s*)?["']\.\/([^"']+)["']/g)].map((m) => m[1]);
if (indexJs[0] && staticImports(indexJs[0]).length) problems.push(`the index script needs other scripts first: ${staticImports(indexJs[0]).join(', ')}`);
// The views shown first wait for the host modules: one script, asked for at once, not a second one
// that the first names.
if (hostJs[0]) {
  const needs = staticImports(hostJs[0]).filter((name) => name !== indexJs[0]);
  if (needs.length) problems.push(`the host modules need other scripts first: ${needs.join(', ')}`);
}
if (css.length !== 1 || !/^index-[\w-]{8}\.css$/.test(css[0] ?? '')) problems.push(`expected one index style sheet, found: ${css.join(', ')}`);
for (const f of expectedFonts) {
  if (!fonts.some((n) => new RegExp(`^${f}-[\\w-]{8}\\.woff2$`).test(n))) problems.push(`missing font ${f}`);
}
if (fonts.length !== expectedFonts.length) problems.push(`expected ${expectedFonts.length} fonts, found ${fonts.length}`);
const others = assets.filter((n) => !scripts.includes(n) && !css.includes(n) && !fonts.includes(n));
if (others.length) problems.push(`unexpected assets: ${others.join(', ')}`);

const html = readFileSync(join(dist, 'index.html'), 'utf8');
// The first entry is the one inline script: classic (no attributes), after the module script and
// the style sheet (a module script runs once the document is parsed, so after the first entry).
const inline = [...html.matchAll(/<script(?![^>]*\bsrc=)([^>]*)>([\s\S]*?)<\/script>/gi)];
if (inline.length !== 1 || inline[0][1].trim() !== '') problems.push('index.html must have exactly one inline script, the first entry, without attributes');
else if (!inline[0][2].includes('tovra:first-entry')) problems.push("the inline script is not the page's first entry");
else if (inline[0].index < html.search(/<script[^>]*\bsrc=/i) || inline[0].index < html.search(/<link rel="stylesheet"/i))
  problems.push('the module script and the style sheet must come before the first entry');
if (/<style[\s>]/i.test(html) || /\sstyle=/i.test(html)) problems.push('index.html has inline style');
if ((html.match(/<script[^>]*\bsrc=/gi) ?? []).length !== 1) problems.push('index.html must load exactly one script');
if (indexJs[0] && !html.includes(`src="/assets/${indexJs[0]}"`)) problems.push('index.html does not load the index script');
if (css[0] && !html.includes(`href="/assets/${css[0]}"`)) problems.push('index.html does not load the style sheet');
// #root holds the first paint's loader until the window draws in its place.
if (!/<div id="root">\s*<div class="shell-loader-first"/.test(html)) problems.push('index.html has no #root element with the first loader');
if (css[0]) {
  const sheet = readFileSync(join(dist, 'assets', css[0]), 'utf8');
  if (/url\(\s*["']?data:/i.test(sheet)) problems.push('the style sheet inlines data: URLs');
  for (const font of fonts) if (!sheet.includes(`/assets/${font}`)) problems.push(`the style sheet does not use ${font}`);
}
for (const script of scripts) {
  const text = readFileSync(join(dist, 'assets', script), 'utf8');
  // A font's bytes, not code that writes a data: address (pdf.js's font-loading fallback does).
  if (/data:(?:font|application\/font)[^,'"`]*,[A-Za-z0-9+/=]{64}/i.test(text)) problems.push(`${script} inlines a font`);
}
// The first entry is the only copy of the bridge's handshake: a second copy would be a second bridge.
for (const script of scripts)
  if (readFileSync(join(dist, 'assets', script), 'utf8').includes('tovra-bridge-hello')) problems.push(`${script} carries a copy of the bridge handshake`);
// The interaction recorder hears renders only from React DOM's profiling build, which comes with
// the index script (the first entry only does the handshake).
if (indexJs[0] && !readFileSync(join(dist, 'assets', indexJs[0]), 'utf8').includes('.onRender'))
  problems.push('the index script does not carry the profiling build of react-dom');

// The kit that views import is not drawn by the window itself: it stays out of the index script.
// A plain import of the kit's index from the window's code would bring it back.
if (indexJs[0] && readFileSync(join(dist, 'assets', indexJs[0]), 'utf8').includes('WEB_PAGE_WATCH_KEY'))
  problems.push('the index script carries the kit namespace that views import (import kit parts by their files, not from kit/index)');
if (hostJs[0] && !readFileSync(join(dist, 'assets', hostJs[0]), 'utf8').includes('WEB_PAGE_WATCH_KEY'))
  problems.push('the host-modules chunk does not carry the kit namespace');
// Nor the drawings of the icons the page does not name itself ("a-arrow-down" is the set's first).
for (const [name, file] of [['index', indexJs[0]], ['host-modules', hostJs[0]]])
  if (file && readFileSync(join(dist, 'assets', file), 'utf8').includes('"a-arrow-down":[')) problems.push(`the ${name} chunk carries the icon set's drawings`);
if (iconJs[0] && !readFileSync(join(dist, 'assets', iconJs[0]), 'utf8').includes('"a-arrow-down":[')) problems.push("the icon-set chunk does not carry the icon set's drawings");

// The page's own icons must be imported one by one, or the first draw reads the whole set.
const icons = spawnSync(process.execPath, [fileURLToPath(new URL('./page-icons.mjs', import.meta.url)), '--check'], { encoding: 'utf8' });
if (icons.status !== 0) problems.push(icons.stderr.trim() || 'the page icon check failed');

const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
let total = 0;
for (const name of ['index.html', ...assets.sort().map((a) => `assets/${a}`)]) {
  const size = statSync(join(dist, name)).size;
  total += size;
  console.log(`${kib(size).padStart(12)}  ${name}`);
}
console.log(`${kib(total).padStart(12)}  total`);
if (inline.length === 1) console.log(`${kib(Buffer.byteLength(inline[0][2])).padStart(12)}  the first entry, inline in index.html`);

if (problems.length) {
  for (const p of problems) console.error(`build check: ${p}`);
  process.exit(1);
}
console.log('build check: ok');
