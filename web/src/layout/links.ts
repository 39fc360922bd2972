import { validates } from "../sdk/schema";
import { isObject, isTarget, isViewLink, targetBlockOf, type Layout, type Link } from "../layout-format/format";

type Say = (key: string, params?: Record<string, unknown>) => string;

export interface PropDescription {
  description?: string;
  kind?: "value" | "slot" | "code";
  required?: boolean;
  schema?: unknown;
}

export interface ViewInfo {
  props?: Record<string, PropDescription>;
}

/** `missing` (no such module), `unknown` (off, unbuilt or with issues), or its views. */
export type ViewsOf = (module: string) => "missing" | "unknown" | Record<string, ViewInfo>;

/** The words for what a schema takes. */
export function kindWords(schema: unknown, say: Say): string {
  if (!isObject(schema)) return say("sdk.link.kind.other");
  let kinds: string[];
  if (Array.isArray(schema.enum)) kinds = [say("sdk.link.kind.choice", { choices: schema.enum.map((value) => (typeof value === "string" ? value : JSON.stringify(value))).join(", ") })];
  else if (Array.isArray(schema.anyOf)) kinds = schema.anyOf.map((entry) => kindWords(entry, say));
  else {
    const types = Array.isArray(schema.type) ? schema.type : schema.type === undefined ? [] : [schema.type];
    kinds = [];
    for (const type of types) {
      if (type === "string") kinds.push(say("sdk.link.kind.text"));
      else if (type === "number" || type === "integer") kinds.push(say("sdk.link.kind.number"));
      else if (type === "boolean") kinds.push(say("sdk.link.kind.yesNo"));
      else if (type === "object") kinds.push(say("sdk.link.kind.group"));
      else if (type === "array") kinds.push(isObject(schema.items) ? say("sdk.link.kind.listOf", { kind: kindWords(schema.items, say) }) : say("sdk.link.kind.list"));
    }
    kinds = [...new Set(kinds)];
  }
  if (kinds.length === 0) return say("sdk.link.kind.other");
  return kinds.reduce((one, other) => say("sdk.link.kind.either", { one, other }));
}

/** The sentence that says why a link cannot show, or nothing. */
export function checkLink(
  link: Link,
  say: Say,
  viewsOf: ViewsOf,
  layouts?: Record<string, Layout>,
  givenElsewhere: readonly string[] = [],
): string | undefined {
  if ("layout" in link) {
    if (!layouts) return undefined;
    const layout = layouts[link.layout];
    if (!layout) return say("sdk.link.noLayout", { name: link.layout });
    const target = targetBlockOf(layout);
    if (target && isTarget(target.content)) return say("sdk.link.layoutHasTarget", { name: link.layout });
    return undefined;
  }
  const { module, view } = link;
  const views = viewsOf(module);
  if (views === "missing") return say("sdk.link.notAvailable", { module });
  if (views === "unknown") return undefined;
  const info = views[view];
  if (!info) {
    const names = Object.keys(views);
    return names.length
      ? say("sdk.link.noViewHas", { module, view, views: names.join(", ") })
      : say("sdk.link.noViewHasNone", { module, view });
  }
  const declared = info.props ?? {};
  const given = link.props ?? {};
  for (const prop of Object.keys(given)) {
    if (!(prop in declared)) {
      const names = Object.keys(declared);
      return names.length
        ? say("sdk.link.noPropTakes", { module, view, prop, props: names.join(", ") })
        : say("sdk.link.noPropTakesNone", { module, view, prop });
    }
  }
  for (const [prop, value] of Object.entries(given)) {
    const description = declared[prop];
    if (description.kind === "slot") {
      if (value !== null && !isViewLink(value)) return say("sdk.link.takesAView", { module, view, prop });
    } else if (description.kind === "code") return say("sdk.link.propByCode", { module, view, prop });
    else if (description.schema !== undefined && !validates(description.schema, value)) {
      return say("sdk.link.propTakes", { module, view, prop, kind: kindWords(description.schema, say) });
    }
  }
  for (const [prop, description] of Object.entries(declared)) {
    if (description.required && !(prop in given) && !givenElsewhere.includes(prop)) return say("sdk.link.propNeeded", { module, view, prop });
  }
  return undefined;
}
