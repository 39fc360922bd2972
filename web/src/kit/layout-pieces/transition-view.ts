// Animated view changes: the platform's view transitions where present, a plain update elsewhere.

interface ViewTransitionLike {
  finished: Promise<unknown>;
}
type StartTransition = (update: () => void) => ViewTransitionLike;

const CARRIED = "data-ui-carried";
const CHANGING = "data-ui-view-changing";
let latest = 0;

function clearCarried() {
  for (const element of document.querySelectorAll(`[${CARRIED}]`)) element.removeAttribute(CARRIED);
}

/** Restarts an element's entering animation; the mark goes when that element's own animation ends. */
function markChanging(element: Element | null | undefined) {
  if (!element) return;
  element.removeAttribute(CHANGING);
  void (element as HTMLElement).offsetWidth;
  element.setAttribute(CHANGING, "");
  const ended = (event: Event) => {
    if (event.target !== element) return;
    element.removeAttribute(CHANGING);
    element.removeEventListener("animationend", ended);
  };
  element.addEventListener("animationend", ended);
}

export function transitionView(update: () => void, { from, to, changing }: { from?: Element | null; to?: () => Element | null | undefined; changing?: Element | null } = {}): void {
  const start = (document as Document & { startViewTransition?: StartTransition }).startViewTransition;
  if (!from || typeof start !== "function") {
    update();
    markChanging(changing);
    return;
  }
  const mine = ++latest;
  clearCarried();
  from.setAttribute(CARRIED, "");
  const transition = start.call(document, () => {
    from.removeAttribute(CARRIED);
    update();
    markChanging(changing);
    to?.()?.setAttribute(CARRIED, "");
  });
  transition.finished.then(
    () => mine === latest && clearCarried(),
    () => mine === latest && clearCarried(),
  );
}
