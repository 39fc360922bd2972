import { act, cleanup, render } from "@testing-library/react";
import { useContext, useEffect } from "react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { ToastProvider } from "../kit";
import { UnderConstructionContext } from "../sdk/contexts";
import { FakeBridge, settle } from "../test/fake-bridge";
import { EngineTransport } from "../transport";
import { startWords } from "../words";
import type { ViewComponent } from "./loader";
import { ModuleViewHost, type ModuleState } from "./view-host";

beforeAll(() => startWords());
afterEach(cleanup);

function LeavesParts() {
  const construction = useContext(UnderConstructionContext);
  useEffect(() => {
    construction?.left("Chart");
    construction?.left("Table");
  }, [construction]);
  return <p>drawn</p>;
}

const state: ModuleState = { id: "notes", build: { name: "Notes", views: { list: { title: "List", hash: "h1", code: "x" } } }, issues: [] };

async function host(underConstruction: boolean, connectors: string[] = []) {
  const bridge = new FakeBridge();
  const transport = new EngineTransport(bridge);
  const added: string[] = [];
  const view = render(
    <ToastProvider>
      <ModuleViewHost
        state={{ ...state, missingConnectors: connectors }}
        view="list"
        language="en"
        name="Notes"
        title="List"
        session={0}
        transport={transport}
        load={async () => LeavesParts as unknown as ViewComponent}
        underConstruction={underConstruction}
        onAddConnector={(name) => added.push(name)}
      />
    </ToastProvider>,
  );
  await act(async () => await settle());
  const logs = bridge.calls.filter((call) => call.command === "engine_call" && call.args.method === "logs.write").map((call) => call.args.params);
  return { view, logs, added };
}

describe("the view host", () => {
  it("lists and logs the parts a view left unfinished", async () => {
    const { view, logs } = await host(false);
    expect(view.container.querySelector(".module-problem-sentence")?.textContent).toBe("Part of Notes was never finished.");
    expect(logs).toContainEqual({ module: "notes", view: "list", level: "error", text: "Part of Notes was never finished. Chart, Table" });
  });

  it("says nothing of unfinished parts while the builder works on the module", async () => {
    const { view, logs } = await host(true);
    expect(view.container.querySelector(".module-problem-card")).toBeNull();
    expect(logs.filter((entry) => (entry as { level: string }).level === "error")).toEqual([]);
  });

  it("offers to add a missing connection with the kit's button", async () => {
    const { view, added } = await host(true, ["mail"]);
    const button = view.container.querySelector<HTMLButtonElement>(".module-needs button")!;
    expect(button.className).toContain("ui-button-sm");
    act(() => button.click());
    expect(added).toEqual(["mail"]);
  });
});

describe("change marks in the view host", () => {
  const rows = (items: string[]) => (() => (
    <ul>
      {items.map((item) => (
        <li key={item}>{item}</li>
      ))}
    </ul>
  )) as unknown as ViewComponent;
  const builds: Record<string, ViewComponent> = { h1: rows(["Milk", "Eggs"]), h2: rows(["Milk", "Eggs", "Bread"]) };

  async function rebuilt(underConstruction: boolean) {
    const transport = new EngineTransport(new FakeBridge());
    const shown = (hash: string) => (
      <ToastProvider>
        <ModuleViewHost
          state={{ ...state, build: { name: "Notes", views: { list: { title: "List", hash, code: hash } } } }}
          view="list"
          language="en"
          name="Notes"
          title="List"
          session={0}
          transport={transport}
          load={async (code) => builds[code]}
          underConstruction={underConstruction}
        />
      </ToastProvider>
    );
    const view = render(shown("h1"));
    await act(async () => await settle());
    view.rerender(shown("h2"));
    await act(async () => await settle());
    // The watch's signature pass runs at the next animation frame.
    await act(() => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined))));
    const landed = [...view.container.querySelectorAll("[data-landed]")];
    // The mark's animation ends, as it would in a browser, which ends its fallback timer too.
    for (const element of landed) element.dispatchEvent(new Event("animationend"));
    return landed.map((element) => element.textContent);
  }

  it("marks what a new build changed while the builder works on the module, and nothing otherwise", async () => {
    expect(await rebuilt(true)).toEqual(["Bread"]);
    cleanup();
    expect(await rebuilt(false)).toEqual([]);
  });
});
