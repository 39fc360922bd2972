import { renderHook } from "@testing-library/react";
import type { ReactElement } from "react";
import { describe, expect, it, vi } from "vitest";
import type { ModuleState } from "../host";
import type { ViewLink } from "../layout-format/format";
import { useBlockDrawing, type BlocksInput } from "./window-blocks";

const NOTES: ModuleState = { id: "notes", build: { views: { list: { hash: "h1", code: "export default () => null" } } } } as unknown as ModuleState;
const LINK: ViewLink = { module: "notes", view: "list" };
const TRANSPORT = {};
const LOAD = async () => () => null;

// What a view host is given, drawing by drawing: the window draws anew whenever another view opens.
function inputOf(run: (command: string, args: unknown) => void, fix: (module: string, request: string) => void, jobs: unknown[]): BlocksInput {
  const moduleById = new Map([[NOTES.id, NOTES]]);
  return {
    transport: TRANSPORT,
    values: { language: { language: "en" }, session: 1, activity: { jobs }, underConstruction: [], connected: true },
    windowState: { state: { openLinks: {}, hiddenBlocks: {} }, update: () => undefined },
    say: (key: string) => key,
    idle: null,
    covered: false,
    load: LOAD,
    app: { run, underConstruction: () => false },
    modules: [NOTES],
    moduleById,
    enabled: () => true,
    viewsOf: () => [],
    layoutName: "main",
    layout: { root: { id: "root" } },
    layouts: {},
    titles: { nameOf: (module: ModuleState) => module.id, views: [] },
    providerOf: () => null,
    builderBlock: null,
    builderModule: "builder",
    sizes: { local: {}, usable: 1000, setWidth: () => undefined, keepWidth: () => undefined },
    welcoming: false,
    startBuilder: () => undefined,
    fix,
  } as unknown as BlocksInput;
}

describe("the view hosts the window draws", () => {
  it("are given the same inputs when nothing of theirs changed, their callbacks reaching the window's latest", () => {
    const runs = [vi.fn(), vi.fn()];
    const fixes = [vi.fn(), vi.fn()];
    const { result, rerender } = renderHook((at: number) => useBlockDrawing(inputOf(runs[at], fixes[at], [])), { initialProps: 0 });
    const first = (result.current.hostFor(LINK, false, false) as ReactElement<Record<string, unknown>>).props;
    rerender(1);
    const second = (result.current.hostFor(LINK, false, false) as ReactElement<Record<string, unknown>>).props;
    const changed = Object.keys({ ...first, ...second }).filter((key) => !Object.is(first[key], second[key]));
    expect(changed).toEqual([]);
    (second.onAddConnector as (name: string) => void)("mail");
    (second.onFix as (module: string, request: string) => void)("notes", "Fix it");
    expect(runs[1]).toHaveBeenCalledExactlyOnceWith("connector.add", { name: "mail" });
    expect(fixes[1]).toHaveBeenCalledExactlyOnceWith("notes", "Fix it");
    expect([runs[0], fixes[0]].every((called) => called.mock.calls.length === 0)).toBe(true);
  });

  it("are given a module's failing jobs, and nothing where none fails", () => {
    const failing = { module: "notes", job: "sync", consecutiveFailures: 2, lastOutcome: "failed" };
    const props = (jobs: unknown[]) => {
      const { result } = renderHook(() => useBlockDrawing(inputOf(vi.fn(), vi.fn(), jobs)));
      return (result.current.hostFor(LINK, false, false) as ReactElement<Record<string, unknown>>).props;
    };
    expect(props([]).failingJobs).toBeUndefined();
    expect(props([{ ...failing, consecutiveFailures: 0 }, { ...failing, module: "mail" }]).failingJobs).toBeUndefined();
    expect(props([failing]).failingJobs).toEqual([{ job: "sync", consecutiveFailures: 2, lastOutcome: "failed", lastError: null, lastRunAt: null }]);
  });
});
