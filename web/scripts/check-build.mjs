// Checks that dist/ has the shape the shell embeds, and prints the sizes:
// index.html, exactly two scripts (index and pdfPages), one style sheet, the
// thirteen font files, no inline script or style, no data: font.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

const dist = new URL('../dist/', import.meta.url).pathname;
const problems = [];
const assets = readdirSync(join(dist, 'assets'));
const top = readdirSync(dist).filter((n) => n !== 'assets');

const named = (re) => assets.filter((n) => re.test(n));
const scripts = named(/\.js$/);
const indexJs = named(/^index-[\w-]{8}\.js$/);
const pdfJs = named(/^pdfPages-[\w-]{8}\.js$/);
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
if (scripts.length !== 2 || indexJs.length !== 1 || pdfJs.length !== 1)
  problems.push(`expected the index and pdfPages scripts, found: ${scripts.join(', ')}`);
if (css.length !== 1 || !/^index-[\w-]{8}\.css$/.test(css[0] ?? '')) problems.push(`expected one index style sheet, found: ${css.join(', ')}`);
for (const f of expectedFonts) {
  if (!fonts.some((n) => new RegExp(`^${f}-[\\w-]{8}\\.woff2$`).test(n))) problems.push(`missing font ${f}`);
}
if (fonts.length !== expectedFonts.length) problems.push(`expected ${expectedFonts.length} fonts, found ${fonts.length}`);
const others = assets.filter((n) => !scripts.includes(n) && !css.includes(n) && !fonts.includes(n));
if (others.length) problems.push(`unexpected assets: ${others.join(', ')}`);

const html = readFileSync(join(dist, 'index.html'), 'utf8');
if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(html)) problems.push('index.html has an inline script');
if (/<style[\s>]/i.test(html) || /\sstyle=/i.test(html)) problems.push('index.html has inline style');
if ((html.match(/<script/gi) ?? []).length !== 1) problems.push('index.html must load exactly one script');
if (indexJs[0] && !html.includes(`src="/assets/${indexJs[0]}"`)) problems.push('index.html does not load the index script');
if (css[0] && !html.includes(`href="/assets/${css[0]}"`)) problems.push('index.html does not load the style sheet');
if (!html.includes('<div id="root"></div>')) problems.push('index.html has no #root element');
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

const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
let total = 0;
for (const name of ['index.html', ...assets.sort().map((a) => `assets/${a}`)]) {
  const size = statSync(join(dist, name)).size;
  total += size;
  console.log(`${kib(size).padStart(12)}  ${name}`);
}
console.log(`${kib(total).padStart(12)}  total`);

if (problems.length) {
  for (const p of problems) console.error(`build check: ${p}`);
  process.exit(1);
}
console.log('build check: ok');
