import type { EngineTransport } from "./engine";
import { failedBecause } from "./errors";
import { watchRows, type RowsOptions } from "./rows";

function address(module: string, collection: string): { module: string; collection: string } {
  const slash = collection.indexOf("/");
  if (slash < 0) return { module, collection };
  return { module: collection.slice(0, slash), collection: collection.slice(slash + 1) };
}

export type StoreWrite = { put: unknown; on?: string | string[]; fresh?: unknown } | Record<string, unknown>;

/** Normalises writes that put a row: `on` always a list, `fresh` only when truthy. */
export function normaliseWrite(write: StoreWrite): StoreWrite {
  if (!("put" in write)) return write;
  const { put, on, fresh } = write as { put: unknown; on?: string | string[]; fresh?: unknown };
  const normal: Record<string, unknown> = { put, on: on === undefined ? [] : Array.isArray(on) ? on : [on] };
  if (fresh) normal.fresh = fresh;
  return normal;
}

/** The stored-collection functions of one module's collection. */
export function collection(transport: EngineTransport, module: string, name: string) {
  const where = address(module, name);
  return {
    insert: (values: unknown) => transport.call("store.insert", { ...where, values }),
    update: (id: unknown, values: unknown) => transport.call("store.update", { ...where, id, values }),
    delete: (id: unknown) => transport.call("store.delete", { ...where, id }),
    write: (writes: StoreWrite[]) => transport.call("store.write", { ...where, writes: writes.map(normaliseWrite) }),
    get: (id: unknown) => transport.call("store.get", { ...where, id }),
    query: (query: unknown = {}) => transport.call("store.query", { ...where, query }),
    subscribe: (query: unknown, onChange: RowsOptions["onChange"], onError?: RowsOptions["onError"], onSnapshot?: RowsOptions["onSnapshot"]) =>
      watchRows(transport, { ...where, query }, { onChange, onError, onSnapshot }),
  };
}

type ConnectorRef = string | { name: string };
const connectorName = (connector: ConnectorRef) => (typeof connector === "string" ? connector : connector.name);

/** The connector functions of one module. */
export function connectors(transport: EngineTransport, module: string, writtenFor?: () => unknown) {
  const call = (connector: ConnectorRef, tool: string, args: unknown = {}) => {
    const params: Record<string, unknown> = { module, connector: connectorName(connector), tool, args };
    const behalf = writtenFor?.();
    if (behalf !== undefined && behalf !== null) params.writtenFor = behalf;
    return transport.call("connectors.call", params);
  };
  return {
    list: async (filter?: { kind?: string; service?: string }) => {
      const listed = await transport.call("connectors.list", { module });
      if (!filter || !Array.isArray(listed)) return listed;
      return listed.filter((entry: { kind?: unknown; service?: unknown }) => {
        if (filter.kind !== undefined && entry.kind !== filter.kind) return false;
        if (filter.kind === "system" && entry.service !== filter.service) return false;
        return true;
      });
    },
    call,
    tools: (connector: ConnectorRef) => transport.call("connectors.tools", { module, connector: connectorName(connector) }),
    readFile: async function* (connector: ConnectorRef, path: string): AsyncGenerator<Uint8Array> {
      let from = 0;
      for (;;) {
        const answer = (await call(connector, "read", { path, as: "base64", from })) as { base64?: unknown; next?: unknown } | null;
        if (typeof answer !== "object" || answer === null || typeof answer.base64 !== "string") {
          throw new Error(`Reading ${path} answered no content.`);
        }
        yield Uint8Array.from(atob(answer.base64), (char) => char.charCodeAt(0));
        if (typeof answer.next !== "number") return;
        from = answer.next;
      }
    },
    failedBecause,
    failure: (error: unknown) => ({
      problem: error instanceof Error ? error.message : String(error),
      failed_because: failedBecause(error),
    }),
  };
}
