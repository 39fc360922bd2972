import { Component, createContext, isValidElement, useContext, useMemo, useRef, type ReactNode } from "react";
import type { ViewLink } from "../layout-format/format";
import { ModuleContext, NOT_MOUNTED } from "./contexts";
import { viewNamed } from "./fields";

/** How slots draw a link and report a crash of another module's function; `within` guards recursion. */
export interface SlotValue {
  render(link: ViewLink, written: ViewLink, given: readonly string[]): ReactNode;
  fault(writer: string, place: string, message: string): ReactNode;
  within: readonly string[];
}

export const SlotContext = createContext<SlotValue>({
  render: () => null,
  fault: (writer, _place, message) => <p className="slot-problem">{`${writer}: ${message}`}</p>,
  within: [],
});

// Each stable wrapper remembers the module whose code created the function.
const WRITER = Symbol("writer");
type Wrapped = ((...args: unknown[]) => unknown) & { [WRITER]?: string };

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  const plain = (value: unknown) => typeof value === "object" && value !== null && !isValidElement(value) && Object.getPrototypeOf(value) === Object.prototype;
  if (!plain(a) || !plain(b)) return false;
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return false;
  }
}

/** Props merged from the link and the slot; functions become stable wrappers, the object keeps its identity while values stay. */
function useMergedProps(module: string, linkProps: Record<string, unknown> | undefined, given: Record<string, unknown>): Record<string, unknown> {
  const wrappers = useRef(new Map<string, { wrapper: Wrapped; latest: (...args: unknown[]) => unknown }>());
  const kept = useRef<Record<string, unknown> | null>(null);
  const merged: Record<string, unknown> = { ...(linkProps ?? {}), ...given };
  for (const [name, value] of Object.entries(merged)) {
    if (typeof value !== "function") continue;
    let entry = wrappers.current.get(name);
    if (!entry) {
      const made: { wrapper: Wrapped; latest: (...args: unknown[]) => unknown } = { wrapper: (...args) => made.latest(...args), latest: value as never };
      made.wrapper[WRITER] = (value as Wrapped)[WRITER] ?? module;
      wrappers.current.set(name, (entry = made));
    }
    entry.latest = value as never;
    merged[name] = entry.wrapper;
  }
  const before = kept.current;
  if (before && Object.keys(before).length === Object.keys(merged).length && Object.entries(merged).every(([key, value]) => sameValue(before[key], value))) return before;
  kept.current = merged;
  return merged;
}

class WriterBoundary extends Component<{ writer: string; place: string; fault: SlotValue["fault"]; children: ReactNode }, { message: string | null }> {
  state = { message: null as string | null };
  static getDerivedStateFromError(error: unknown) {
    return { message: error instanceof Error ? error.message : String(error) };
  }
  render() {
    return this.state.message !== null ? this.props.fault(this.props.writer, this.props.place, this.state.message) : this.props.children;
  }
}

function useOwnModule(): string {
  const value = useContext(ModuleContext);
  if (!value) throw new Error(NOT_MOUNTED);
  return value.module;
}

function LinkSlot({ link, given, fills }: { link: ViewLink; given: Record<string, unknown>; fills?: boolean | number }) {
  const module = useOwnModule();
  const slot = useContext(SlotContext);
  const key = `${link.module}/${link.view}`;
  const props = useMergedProps(module, link.props, given);
  const full = useMemo(() => ({ ...link, props }), [link, props]);
  const style = fills === undefined || fills === false ? undefined : { flexGrow: fills === true ? 1 : fills };
  const inner = useMemo<SlotValue>(() => ({ ...slot, within: [...slot.within, key] }), [slot, key]);
  if (slot.within.includes(key)) return <p className="slot-problem">This view shows itself here.</p>;
  return (
    <div className="slot" data-slot={key} data-fills={fills !== undefined && fills !== false ? "" : undefined} style={style}>
      <SlotContext.Provider value={inner}>{slot.render(full, link, Object.keys(given))}</SlotContext.Provider>
    </div>
  );
}

// The function runs while this draws, so a throw lands in the boundary around it.
function Filled({ fill, given }: { fill: Wrapped; given: Record<string, unknown> }) {
  return fill(given) as ReactNode;
}

function FunctionSlot({ fill, given }: { fill: Wrapped; given: Record<string, unknown> }) {
  const module = useOwnModule();
  const slot = useContext(SlotContext);
  const writer = fill[WRITER] ?? module;
  const place = slot.within.at(-1) ?? module;
  const drawn = <Filled fill={fill} given={given} />;
  return <div className="slot">{writer === module ? drawn : <WriterBoundary writer={writer} place={place} fault={slot.fault}>{drawn}</WriterBoundary>}</div>;
}

/** Shows another view by `module/view` inside this one. */
export function View({ of, fills, ...given }: { of: string; fills?: boolean | number } & Record<string, unknown>) {
  const link = useMemo(() => viewNamed(of), [of]);
  return <LinkSlot link={link} given={given} fills={fills} />;
}

/** Shows a link, the output of a function, or the fallback view `or` when `fill` is absent. */
export function Slot({ fill, or, with: given = {}, fills }: { fill?: ViewLink | ((props: Record<string, unknown>) => ReactNode) | null; or?: string; with?: Record<string, unknown>; fills?: boolean | number }) {
  useOwnModule();
  if (fill === null) return null;
  if (typeof fill === "function") return <FunctionSlot fill={fill as Wrapped} given={given} />;
  const link = fill ?? (or ? viewNamed(or) : null);
  if (!link) return null;
  return <LinkSlot link={link} given={given} fills={fills} />;
}
