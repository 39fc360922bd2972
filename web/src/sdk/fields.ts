import type { Schema } from "./schema";

export type FieldKind = "value" | "slot" | "code";

const withDescription = (schema: Schema, description: string | undefined): Schema =>
  description === undefined ? schema : { ...schema, description };

const TYPE_NAMES = new Set(["string", "number", "integer", "boolean"]);

/** The description of one value: its kind, JSON Schema and whether it is required. Immutable. */
export class Field {
  readonly kind: FieldKind;
  readonly schema: Schema;
  readonly required: boolean;

  constructor(kind: FieldKind, schema: Schema, required = true) {
    this.kind = kind;
    this.schema = Object.freeze({ ...schema });
    this.required = required;
    Object.freeze(this);
  }

  protected with(schema: Schema, required = this.required): Field {
    return new Field(this.kind, schema, required);
  }

  optional(): Field {
    return this.with(this.schema, false);
  }

  orNull(): Field {
    const { description, ...rest } = this.schema;
    if (typeof rest.type === "string" && TYPE_NAMES.has(rest.type)) return this.with({ ...this.schema, type: [rest.type, "null"] });
    const schema: Schema = { anyOf: [rest, { type: "null" }] };
    return this.with(description === undefined ? schema : { ...schema, description });
  }

  describe(text: string): Field {
    return this.with({ ...this.schema, description: text });
  }

  leftOut(text: string): Field {
    const before = typeof this.schema.description === "string" && this.schema.description.length > 0 ? `${this.schema.description} ` : "";
    return this.with({ ...this.schema, description: `${before}${text}` }, false);
  }

  keptWhenLeftOut(): Field {
    return this.leftOut(admitsNull(this.schema) ? "Left out, what is stored stays; null clears it." : "Left out, what is stored stays.");
  }

  noneWhenLeftOut(): Field {
    return this.leftOut("Left out, there is none.");
  }
}

function admitsNull(schema: Schema): boolean {
  if (!("type" in schema) && !("anyOf" in schema) && !("enum" in schema)) return true;
  if (Array.isArray(schema.type) && schema.type.includes("null")) return true;
  if (Array.isArray(schema.enum) && schema.enum.includes(null)) return true;
  return Array.isArray(schema.anyOf) && schema.anyOf.some((entry) => typeof entry === "object" && entry !== null && (entry as Schema).type === "null");
}

export class TextField extends Field {
  nonEmpty(): TextField {
    return new TextField(this.kind, { ...this.schema, minLength: 1 }, this.required);
  }
  matching(pattern: string): TextField {
    return new TextField(this.kind, { ...this.schema, pattern }, this.required);
  }
}

export class NumberField extends Field {
  atLeast(n: number): NumberField {
    return new NumberField(this.kind, { ...this.schema, minimum: n }, this.required);
  }
  atMost(n: number): NumberField {
    return new NumberField(this.kind, { ...this.schema, maximum: n }, this.required);
  }
}

export class ListField extends Field {
  atLeast(n: number): ListField {
    return new ListField(this.kind, { ...this.schema, minItems: n }, this.required);
  }
  atMost(n: number): ListField {
    return new ListField(this.kind, { ...this.schema, maxItems: n }, this.required);
  }
  unique(): ListField {
    return new ListField(this.kind, { ...this.schema, uniqueItems: true }, this.required);
  }
}

/** The schema of a group of named fields. */
export function groupSchema(fields: Record<string, Field>): Schema {
  const properties: Record<string, Schema> = {};
  const required: string[] = [];
  for (const [name, member] of Object.entries(fields)) {
    properties[name] = member.schema;
    if (member.required) required.push(name);
  }
  return { type: "object", properties, required, additionalProperties: false };
}

const FILE_SCHEMA: Schema = groupSchema({
  name: new Field("value", { type: "string" }),
  base64: new Field("value", { type: "string" }),
  media_type: new Field("value", { type: "string" }),
});

const value = (schema: Schema, description?: string) => new Field("value", withDescription(schema, description));

/** The field builder modules describe inputs, answers, props and settings with. */
export const field = Object.freeze({
  text: (description?: string) => new TextField("value", withDescription({ type: "string" }, description)),
  number: (description?: string) => new NumberField("value", withDescription({ type: "number" }, description)),
  whole: (description?: string) => new NumberField("value", withDescription({ type: "integer" }, description)),
  yesNo: (description?: string) => value({ type: "boolean" }, description),
  choice: (values: readonly unknown[], description?: string) => value({ enum: [...values] }, description),
  exactly: (constant: unknown, description?: string) => value({ const: constant }, description),
  list: (item: Field, description?: string) => new ListField("value", withDescription({ type: "array", items: item.schema }, description)),
  group: (fields: Record<string, Field>, description?: string) => value(groupSchema(fields), description),
  either: (fields: readonly Field[], description?: string) => value({ anyOf: fields.map((member) => member.schema) }, description),
  row: (collection: string, description?: string) => value({ type: "object", "x-row": collection }, description),
  object: (description?: string) => value({ type: "object" }, description),
  json: (description?: string) => value({}, description),
  file: (description?: string) => value(FILE_SCHEMA, description),
});

/** Props of the two other kinds: a view shown in a slot, and a function only view code gives. */
export const prop = Object.freeze({
  slot: (fields: Record<string, Field> = {}, description?: string) =>
    new Field("slot", withDescription({ "x-slot": groupSchema(fields) }, description)),
  call: (inputs: readonly Field[], output: Field | null, description?: string) =>
    new Field("code", withDescription({ "x-function": { input: inputs.map((input) => input.schema), output: output ? output.schema : null } }, description)),
});

export interface PropEntry {
  description: string;
  kind: FieldKind;
  required: boolean;
  schema: Schema;
}

/** A view's declaration with props, as {viewProps, view}; every prop must be described. */
export function viewProps<T extends { props?: Record<string, Field> }>(declaration: T): { viewProps: Record<string, PropEntry>; view: Omit<T, "props"> } {
  const { props = {}, ...view } = declaration;
  const described: Record<string, PropEntry> = {};
  for (const [name, member] of Object.entries(props)) {
    const { description, ...schema } = member.schema;
    if (typeof description !== "string" || description.trim() === "") {
      throw new Error(`Prop "${name}" has no description: give one, such as field.text("What it shows").`);
    }
    described[name] = { description, kind: member.kind, required: member.required, schema };
  }
  return { viewProps: described, view };
}

export const foldProps = Object.freeze({
  folded: field
    .yesNo("true to start with the list folded to a narrow strip of pictures, beside what it opens. Once the person folds or unfolds it, their choice is kept.")
    .optional(),
  foldName: field
    .text("A name for this list's fold, so lists in different places fold on their own; lists without one fold together.")
    .optional(),
});

export const listedOptions = Object.freeze({
  input: { connection: field.text("The name of the connection to list options from.") },
  answer: field.group({ options: field.list(field.group({ id: field.text(), title: field.text() })) }),
});

const handleKind = () => field.choice(["email", "phone", "id", null]);

export const askedNameField = field.group({
  handle: field.text().nonEmpty(),
  kind: handleKind(),
  service: field.text("The chat's service, for a chat id; null otherwise.").orNull(),
  source_name: field.text("The name the source gives them.").orNull(),
});

export const givenNameField = field.group({
  handle: field.text().nonEmpty(),
  kind: handleKind(),
  service: field.text("The chat's service, for a chat id; null otherwise.").orNull(),
  name: field.text("The name to show; null for the source's.").orNull(),
  someone: field.text("Who it is in the naming module's own terms; the hub keeps it and does not read it.").orNull(),
  pictured: field.yesNo(),
});

export const paletteMatch = field.either([
  field.group({ module: field.text(), entry: field.text().optional(), action: field.text().optional() }),
  field.group({ layout: field.text() }),
  field.group({ layouts: field.exactly(true) }),
]);

export const viewNamePattern = "[a-z][a-z0-9-]*/[a-z][a-z0-9-]*";

/** Splits `module/view` at the first "/"; missing parts are blank. */
export function viewNamed(text: string): { module: string; view: string } {
  const slash = text.indexOf("/");
  return slash < 0 ? { module: text, view: "" } : { module: text.slice(0, slash), view: text.slice(slash + 1) };
}
