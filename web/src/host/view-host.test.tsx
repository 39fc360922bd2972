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
