// What the kit pages are checked for in both engines: axe's serious findings, boxes of kit parts in
// real content, and where Tab goes in a dialog. Scripts are function bodies, run as they stand by
// Playwright (wrapped) and by WebDriver's execute.
import { readFileSync } from "node:fs";

export const AXE_SOURCE = readFileSync(new URL("../node_modules/axe-core/axe.min.js", import.meta.url), "utf8");

/** Starts axe on the document; its serious and critical findings land in window.__axe. */
export const AXE_START = `
  window.__axe = undefined;
  axe.run(document, { resultTypes: ["violations"] }).then(
    (result) => { window.__axe = result.violations.filter((rule) => rule.impact === "serious" || rule.impact === "critical").map((rule) => rule.id + " (" + rule.impact + "): " + rule.nodes.map((node) => node.target.join(" ")).join(" | ")); },
    (error) => { window.__axe = ["axe failed: " + error]; },
  );
  return true;`;

const FONTS = `document.fonts.status === "loaded"`;

/** Every kit page, each with what shows it has drawn (a script expression); a dialog opened on one. */
export const KIT_PAGES = [
  { name: "overlays", path: "/index.html", ready: `document.querySelector(".shell-layout button") !== null` },
  {
    name: "overlays, the dialog open",
    path: "/index.html",
    ready: `document.querySelector(".shell-layout button") !== null`,
    then: `document.querySelector(".shell-layout button").click(); return true;`,
    opened: `document.querySelector("dialog[open] .ui-dialog-actions button") !== null`,
  },
  { name: "collections", path: "/collections.html", ready: `document.querySelector(".ui-board .ui-board-card") !== null && document.querySelector("#windowed [data-photo]") !== null` },
  { name: "pieces", path: "/pieces.html", ready: `document.querySelector("#interactive .ui-tabs") !== null && document.querySelector("#pieces-dark .ui-avatar") !== null` },
  { name: "chat", path: "/chat.html", ready: `document.querySelector(".ui-agent-composer") !== null` },
  { name: "previews", path: "/previews.html", ready: `document.querySelectorAll("#pdf .ui-file-preview-sheet canvas").length === 2` },
  { name: "charts", path: "/charts.html", ready: `document.querySelector("#line-dark .ui-chart-line") !== null && document.querySelector("#month-dark .ui-month-cell") !== null` },
  { name: "recorder", path: "/recorder.html", ready: `document.getElementById("more") !== null` },
  { name: "stress, dark", path: "/stress.html?theme=dark", ready: `document.querySelector(".stress-broken .ui-shown-picture-failed") !== null` },
  { name: "stress, light", path: "/stress.html?theme=light", ready: `document.querySelector(".stress-broken .ui-shown-picture-failed") !== null` },
  { name: "content", path: "/content.html", ready: `document.querySelector("#content-dark .content-reply .ui-badge") !== null` },
].map((page) => ({ ...page, ready: `return ${page.ready} && ${FONTS}` }));

/**
 * In a script body: `contrast(one, other)`, the contrast ratio of two colours as drawn (any CSS
 * form); a colour given as a list is its colours laid one over another (a translucent overlay on
 * what is under it).
 */
export const CONTRAST = `
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const paint = canvas.getContext("2d", { willReadFrequently: true });
  const rgb = (...layers) => {
    paint.clearRect(0, 0, 1, 1);
    for (const css of layers) {
      paint.fillStyle = css;
      paint.fillRect(0, 0, 1, 1);
    }
    return [...paint.getImageData(0, 0, 1, 1).data].slice(0, 3);
  };
  const luminance = (css) => rgb(...[css].flat()).map((value) => value / 255).map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4)).reduce((sum, c, at) => sum + c * [0.2126, 0.7152, 0.0722][at], 0);
  const contrast = (one, other) => {
    const [a, b] = [luminance(one), luminance(other)];
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  };`;

const SIDE = (theme) => `const side = document.getElementById(${JSON.stringify(`content-${theme}`)});`;

/**
 * Boxes of the content page on one theme's side: how wide a reply's badges are against their
 * column, a narrow row's title against its badge, headings with a long word against their actions
 * and card, and the focus marks of the composer, whose text has focus (measureContent).
 */
const contentMeasure = (theme) => `${SIDE(theme)}${CONTRAST}
  const box = (element) => element.getBoundingClientRect();
  const parts = side.querySelector(".content-reply .ui-kit-parts");
  const row = side.querySelector(".content-narrow [data-ui-row-id='long']");
  const title = row.querySelector(".ui-list-row-title");
  const card = side.querySelector(".content-headings .ui-card");
  const section = side.querySelector(".content-headings > .ui-section-header");
  const input = side.querySelector(".ui-agent-composer .ui-growing-text-input");
  const composerBox = input.closest(".ui-agent-composer-box");
  const shape = getComputedStyle(input);
  const glow = getComputedStyle(composerBox).boxShadow;
  return {
    focused: document.activeElement === input,
    badges: Array.from(side.querySelectorAll(".content-reply .ui-badge")).map((badge) => ({ text: badge.textContent, width: Math.round(box(badge).width), column: Math.round(box(parts).width) })),
    row: {
      narrow: box(row.querySelector(".ui-list-row-text")).width < 360,
      titleEnd: Math.round(box(title).right),
      badgeStart: Math.round(box(row.querySelector(".ui-list-row-properties")).left),
      ellipsis: title.scrollWidth > title.clientWidth && getComputedStyle(title).textOverflow === "ellipsis",
      innerShare: box(side.querySelector("[data-ui-row-id='march']")).width / box(side.querySelector("[data-ui-row-id='nested'] .ui-list-row-text")).width,
    },
    headings: [card, section].map((heading) => {
      const words = heading.querySelector(".ui-heading-title");
      const actions = heading.querySelector(".ui-heading-actions");
      return {
        titleEnd: Math.round(box(words).right),
        textEnd: Math.round(words.scrollWidth + box(words).left),
        actionsStart: Math.round(box(actions).left),
        overflows: heading.scrollWidth > heading.clientWidth,
      };
    }),
    composer: { textOutline: shape.outlineStyle === "none" ? "none" : shape.outlineStyle + " " + shape.outlineWidth, boxGlows: /0px 0px 0px 3px/.test(glow), edge: contrast(getComputedStyle(composerBox).borderTopColor, getComputedStyle(composerBox).backgroundColor) },
  };`;

/**
 * A command list on one theme's side: its search field's line against the page, with the keys
 * (`keys`: its focus mark) or without, and the mark of its active option against the option.
 */
const commandsMeasure = (theme, keys) => `${SIDE(theme)}${CONTRAST}
  const page = getComputedStyle(side).backgroundColor;
  const search = side.querySelector(".ui-command-search");
  const field = getComputedStyle(search);
  const line = { contrast: contrast(field.borderBottomColor, page), width: parseFloat(field.borderBottomWidth) + (/inset/.test(field.boxShadow) && /0px -1px 0px/.test(field.boxShadow) ? 1 : 0) };
  if (!${keys}) return line;
  const [active, resting] = [...side.querySelectorAll(".ui-command-option")].map((option) => getComputedStyle(option));
  return {
    focused: document.activeElement === search,
    field: line,
    active: { contrast: contrast(active.borderInlineStartColor, [page, active.backgroundColor]), width: parseFloat(active.borderInlineStartWidth) },
    restingMark: resting.borderInlineStartColor,
  };`;

/**
 * Measures the content page, light and dark, once each side's composer has focus and its glow has
 * come in, then its command list with its field focused and without: `run` runs a script body in
 * the page, `settle` waits until the page is at rest.
 */
export async function measureContent(run, settle) {
  const measured = {};
  for (const theme of ["light", "dark"]) {
    await run(`${SIDE(theme)} side.querySelector(".ui-agent-composer .ui-growing-text-input").focus(); return true;`);
    await settle();
    measured[theme] = await run(contentMeasure(theme));
    await run(`${SIDE(theme)} side.querySelector(".ui-command-search").focus(); return true;`);
    await settle();
    measured[theme].commands = await run(commandsMeasure(theme, true));
    await run(`document.activeElement?.blur(); return true;`);
    await settle();
    measured[theme].commands.resting = await run(commandsMeasure(theme, false));
  }
  return measured;
}
/** What is wrong in a measureContent result, as sentences; none when the kit keeps its shape. */
export function contentFaults(measured) {
  const faults = [];
  for (const [theme, at] of Object.entries(measured)) {
    if (!at.focused) faults.push(`${theme}: the composer's text lost its focus before it was measured`);
    for (const badge of at.badges) {
      if (badge.width > 160 || badge.width * 2 > badge.column) faults.push(`${theme}: the badge "${badge.text}" is ${badge.width} px wide in a ${badge.column} px reply`);
    }
    if (!at.row.narrow) faults.push(`${theme}: the row's text column is not narrower than 360 px`);
    if (at.row.titleEnd > at.row.badgeStart) faults.push(`${theme}: the long title runs ${at.row.titleEnd - at.row.badgeStart} px under its badge`);
    if (!at.row.ellipsis) faults.push(`${theme}: the long title ends without an ellipsis`);
    if (!(at.row.innerShare > 0.9)) faults.push(`${theme}: a list inside a row takes ${Math.round(at.row.innerShare * 100)} % of the row's text column`);
    at.headings.forEach((heading, index) => {
      const which = index === 0 ? "card" : "section";
      if (Math.max(heading.titleEnd, heading.textEnd) > heading.actionsStart) faults.push(`${theme}: the ${which} title runs into its actions`);
      if (heading.overflows) faults.push(`${theme}: the ${which} heading overflows`);
    });
    if (at.composer.textOutline !== "none") faults.push(`${theme}: the composer's text draws its own focus ring (${at.composer.textOutline}) inside the box's`);
    if (!at.composer.boxGlows) faults.push(`${theme}: the composer's box shows no focus glow`);
    if (!(at.composer.edge >= 3)) faults.push(`${theme}: the composer's focus border is ${at.composer.edge.toFixed(2)}:1 against its box`);
    const commands = at.commands;
    if (!commands.focused) faults.push(`${theme}: the command search lost its focus before it was measured`);
    if (!(commands.field.contrast >= 3)) faults.push(`${theme}: the command search's focus mark is ${commands.field.contrast.toFixed(2)}:1 against the page`);
    if (!(commands.field.width >= 2)) faults.push(`${theme}: the command search's focus mark is ${commands.field.width} px`);
    if (!(commands.resting.contrast < commands.field.contrast)) faults.push(`${theme}: the command search looks the same with and without the keys`);
    if (!(commands.active.contrast >= 3)) faults.push(`${theme}: the active command option's mark is ${commands.active.contrast.toFixed(2)}:1 against its row`);
    if (!(commands.active.width >= 2)) faults.push(`${theme}: the active command option's mark is ${commands.active.width} px`);
    if (!/rgba\(0, 0, 0, 0\)|transparent/.test(commands.restingMark)) faults.push(`${theme}: an option that is not active carries the mark (${commands.restingMark})`);
  }
  return faults;
}

/** Where focus is, as a short text: "body", or the element's text or label. */
export const FOCUSED = `
  const element = document.activeElement;
  if (!element || element === document.body || element === document.documentElement) return "body";
  const dialog = element.closest("dialog");
  return (dialog ? "dialog: " : "page: ") + (element.getAttribute("aria-label") || element.textContent.trim() || element.tagName);`;

/**
 * Whether emoji and Korean text draw as glyphs in the page's own font stack: an emoji has colour,
 * and Hangul differs from a character no font has (drawn as the same empty box as any other).
 */
export const GLYPHS_DRAWN = `
  const family = getComputedStyle(document.querySelector(".content-scripts")).fontFamily;
  const canvas = document.createElement("canvas");
  canvas.width = 96;
  canvas.height = 48;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  const draw = (text) => {
    context.clearRect(0, 0, 96, 48);
    context.font = "32px " + family;
    context.fillStyle = "#000";
    context.textBaseline = "middle";
    context.fillText(text, 4, 24);
    return context.getImageData(0, 0, 96, 48).data;
  };
  const coloured = (() => {
    const pixels = draw("\\u{1F389}");
    let count = 0;
    for (let at = 0; at < pixels.length; at += 4) {
      const [r, g, b, a] = [pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]];
      if (a > 128 && Math.max(r, g, b) - Math.min(r, g, b) > 60) count++;
    }
    return count;
  })();
  const missing = Array.from(draw("\\uE000\\uE001")).join(",");
  const korean = Array.from(draw("\\uD55C\\uAE00")).join(",");
  return { family, emojiInColour: coloured > 20, koreanDrawn: korean !== missing && /[1-9]/.test(korean) };`;
