// What the stress page's tests measure, run inside the page: the same script for both engines.
export const MEASURE = `
  const box = (selector) => document.querySelector(selector).getBoundingClientRect();
  const background = (selector) => getComputedStyle(document.querySelector(selector)).backgroundColor;
  const spills = (selector) => {
    const outer = box(selector);
    return [...document.querySelector(selector).querySelectorAll("*")].some((element) => {
      const inner = element.getBoundingClientRect();
      return inner.width > 0 && (inner.right > outer.right + 1 || inner.left < outer.left - 1);
    });
  };
  const card = box(".stress-broken");
  const icon = box(".stress-broken .ui-shown-picture-failed");
  const picture = box(".stress-picture .ui-card-picture");
  const handle = box("#resize .ui-resize-handle");
  const inView = (list) => {
    const outer = box(list);
    const chosen = document.querySelector(list + " [data-ui-chosen]").getBoundingClientRect();
    const element = document.querySelector(list);
    return {
      inside: outer.right <= box("#choices").right + 1,
      chosenShown: chosen.left >= outer.left - 1 && chosen.right <= outer.right + 1,
      marker: Math.abs(parseFloat(element.style.getPropertyValue("--ui-marker-x")) - (chosen.left - outer.left - element.clientLeft + element.scrollLeft)) < 1,
    };
  };
  const icons = [...document.querySelectorAll("#rtl .ui-pagination .ui-button-icon .ui-icon")];
  const item = box("#times .ui-time-day > .ui-time-item");
  const title = box("#times .ui-time-day > .ui-time-item .ui-calendar-part");
  return {
    shortItem: { titleFits: title.height > 0 && title.top >= item.top - 0.5 && title.bottom <= item.bottom + 0.5 },
    rtl: {
      barsFromRight: [...document.querySelectorAll("#rtl .ui-breakdown-bar")].every((bar) => getComputedStyle(bar).backgroundImage.startsWith("linear-gradient(to left")),
      chevronsMirrored: icons.length === 2 && icons.every((icon) => getComputedStyle(icon).transform.startsWith("matrix(-1")),
      chartLabelsInside: (() => {
        const svg = box("#rtl .stress-chart-rtl .ui-chart-svg");
        const labels = [...document.querySelectorAll("#rtl .stress-chart-rtl .ui-chart-svg text")].map((text) => text.getBoundingClientRect());
        return labels.length > 2 && labels.every((label) => label.width > 0 && label.left >= svg.left - 1 && label.right <= svg.right + 1);
      })(),
    },
    choices: { tabs: inView("#choices .ui-tabs-list"), segments: inView("#choices .ui-segmented") },
    surfaces: [background(".stress-outer"), background(".stress-inner"), background(".stress-innermost")],
    spills: Object.fromEntries(["url", "beside", "error", "table"].map((name) => [name, spills(".stress-" + name)])),
    errorFits: box(".stress-error .ui-code-block").right <= box(".stress-error").right + 1,
    icon: { width: Math.round(icon.width), centred: Math.abs((icon.left + icon.right) / 2 - (card.left + card.right) / 2) <= 1 },
    picture: { left: Math.round(picture.left - box(".stress-picture").left), width: Math.round(picture.width) },
    handle: { width: Math.round(handle.width), height: Math.round(handle.height), right: Math.round(box("#resize").right - handle.right) },
  };
`;

export const SURFACES = {
  light: ["rgb(247, 247, 248)", "rgb(255, 255, 255)", "rgb(255, 255, 255)"],
  dark: ["rgb(20, 21, 23)", "rgb(27, 28, 31)", "rgb(27, 28, 31)"],
};

/** What both engines must show, light and dark. */
export function expected(theme) {
  const shown = { inside: true, chosenShown: true, marker: true };
  return {
    shortItem: { titleFits: true },
    rtl: { barsFromRight: true, chevronsMirrored: true, chartLabelsInside: true },
    choices: { tabs: shown, segments: shown },
    surfaces: SURFACES[theme],
    spills: { url: false, beside: false, error: false, table: false },
    errorFits: true,
    icon: { width: 24, centred: true },
    picture: { left: 0, width: 320 },
    handle: { width: 6, height: 60, right: 0 },
  };
}
