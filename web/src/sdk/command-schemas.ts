import * as z from "zod";

// The page runs under a policy without 'unsafe-eval': zod must not compile validators.
z.config({ jitless: true });

// The schemas are made when first asked for: making them all is a good part of the index
// script's run before the window's first draw, which checks only the built-in keys' commands.
const once = <T>(make: () => T): (() => T) => {
  let made: { value: T } | undefined;
  return () => (made ??= { value: make() }).value;
};

const text = once(() => z.string());
const json = once(() => z.json());
const jsonMap = once(() => z.record(z.string(), json()));
const viewLink = () => ({ module: text(), view: text(), props: jsonMap().optional() });
const linkWith = <T extends z.ZodRawShape>(extra: T) =>
  z.union([z.strictObject({ ...viewLink(), ...extra }), z.strictObject({ layout: text(), ...extra })]);
const blockRef = <T extends z.ZodRawShape>(extra: T) =>
  z.union([z.strictObject({ id: text(), ...extra }), z.strictObject({ module: text(), view: text(), ...extra })]);
const none = once(() => z.strictObject({}));

const COMMAND_SCHEMAS = {
  "link.open": () => linkWith({ block: text().optional(), shared: jsonMap().optional(), whereShown: z.boolean().optional() }),
  "link.toggle": () => linkWith({ block: text().optional() }),
  "module.action": () => z.strictObject({ module: text(), action: text(), title: text().optional() }),
  "job.run": () => z.strictObject({ module: text(), job: text(), title: text().optional() }),
  "block.toggle": () => blockRef({}),
  "block.show": () => blockRef({ shared: jsonMap().optional() }),
  "block.fold": () => blockRef({}),
  "block.next": none,
  "block.focusTarget": none,
  "layout.switch": () => z.strictObject({ name: text() }),
  "theme.switch": () => z.strictObject({ name: text() }),
  "theme.followSystem": none,
  "theme.preview": () => z.strictObject({ name: text().optional() }),
  "connector.add": () => z.strictObject({ name: text() }),
  "connector.show": () => z.strictObject({ name: text() }),
  "builder.show": () => z.strictObject({ draft: text().optional(), bundled: z.literal(true).optional(), toggle: z.literal(true).optional() }),
  "settings.open": () => z.strictObject({ section: text().optional(), bundled: z.literal(true).optional(), toggle: z.literal(true).optional() }),
  "agent.connect": none,
  "shared.toggle": () => z.strictObject({ key: text() }),
  "shared.set": () => z.strictObject({ key: text(), value: json() }),
  "text.size": () => z.strictObject({ size: z.enum(["bigger", "smaller", "usual"]) }),
  "app.recover": none,
} as const;

type CommandSchemas = { readonly [K in keyof typeof COMMAND_SCHEMAS]: ReturnType<(typeof COMMAND_SCHEMAS)[K]> };

/** The arguments of each app command. */
export const COMMAND_ARGS: CommandSchemas = (() => {
  const table = {};
  for (const [name, make] of Object.entries(COMMAND_SCHEMAS) as Array<[string, () => z.ZodType]>) {
    const made = once(make);
    Object.defineProperty(table, name, { enumerable: true, get: made });
  }
  return Object.freeze(table) as CommandSchemas;
})();

export type AppCommandName = keyof typeof COMMAND_ARGS;

/** Problems of a value against a schema, each `<path>: <message>`. */
export function argumentProblems(schema: z.ZodType, value: unknown): string[] {
  const checked = schema.safeParse(value);
  if (checked.success) return [];
  return checked.error.issues.map((issue) => `${issue.path.length ? issue.path.join(".") : "args"}: ${issue.message}`);
}

/** A key-table binding object: a command with optional arguments and title, nothing else. */
export const bindingObject = once(() =>
  z.strictObject({
    command: z.string().refine((value) => value.trim().length > 0, "must not be blank"),
    args: json().optional(),
    title: text().optional(),
  }),
);
