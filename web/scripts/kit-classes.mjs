// KIT_CLASSES, made when the page is built: every `ui-` class of the kit's style sheet, so module
// code can tell the kit's classes from its own. The calendar, time grid, glass and sheet-content
// classes are the kit's inner workings and stay out.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const SOURCES = ["../src/styles", "../src/kit"].map((folder) => fileURLToPath(new URL(folder, import.meta.url)));
const LEFT_OUT = new Set(
  `ui-calendar-header ui-calendar-header-title ui-calendar-header-tools ui-calendar-part ui-calendar-weekend ui-glass
  ui-glass-content ui-minimonth ui-minimonth-day ui-minimonth-grid ui-minimonth-head ui-minimonth-outside ui-minimonth-title
  ui-minimonth-today ui-minimonth-weekday ui-month ui-month-cell ui-month-date ui-month-dragging ui-month-ghost ui-month-item
  ui-month-item-continues ui-month-item-dragging ui-month-item-movable ui-month-item-span ui-month-more ui-month-outside
  ui-month-today ui-month-week ui-month-weekdays ui-sheet-content ui-time ui-time-allday ui-time-allday-cell
  ui-time-allday-label ui-time-body ui-time-date ui-time-day ui-time-day-head ui-time-dragging ui-time-ghost ui-time-head
  ui-time-hour ui-time-hours ui-time-item ui-time-item-dragging ui-time-item-movable ui-time-item-short ui-time-now
  ui-time-resize ui-time-scroll ui-time-today ui-time-weekday`.split(/\s+/),
);

function sheets(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sheets(path);
    return entry.name.endsWith(".css") ? [path] : [];
  });
}

export function kitClassFiles() {
  return SOURCES.flatMap(sheets).sort();
}

/** The classes, sorted, from the sheets' selectors (comments left out). */
export function kitClasses() {
  const found = new Set();
  for (const file of kitClassFiles()) {
    const css = readFileSync(file, "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
    for (const match of css.matchAll(/\.(ui-[A-Za-z0-9_-]+)/g)) if (!LEFT_OUT.has(match[1])) found.add(match[1]);
  }
  return [...found].sort();
}

const ID = "virtual:kit-classes";
/** A Vite plugin that serves the list as the module "virtual:kit-classes". */
export function kitClassesPlugin() {
  return {
    name: "kit-classes",
    resolveId: (id) => (id === ID ? `\0${ID}` : null),
    load(id) {
      if (id !== `\0${ID}`) return null;
      for (const file of kitClassFiles()) this.addWatchFile(file);
      return `export default ${JSON.stringify(kitClasses())};`;
    },
  };
}
