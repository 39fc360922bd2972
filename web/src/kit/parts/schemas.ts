// The part vocabulary of kit fences without drawing: what each type takes, what it says to the
// agent, whether it answers for the person and which actions it may run.
import * as z from "zod";
import { NAMED_COLORS } from "../text/tokens";

z.config({ jitless: true });

const WORDS = new WeakSet<z.ZodType>();
/** Marks a schema whose text is meant for the person: it stands in for a part that can't be shown. */
export function asWords<T extends z.ZodType>(schema: T): T {
  WORDS.add(schema);
  return schema;
}
export const isWords = (schema: z.ZodType) => WORDS.has(schema);

const words = () => asWords(z.string());
const fieldName = () => z.string().min(1);
const Fields = z.record(z.string(), z.unknown());

export const RowsQuery = z.object({
  from: z.string().regex(/^[A-Za-z0-9_-]+(\/[A-Za-z0-9_-]+)?$/, "from is module/collection"),
  where: Fields.optional(),
  orderBy: z.array(z.object({ field: fieldName(), direction: z.enum(["asc", "desc"]).optional() })).optional(),
  limit: z.number().int().gt(0).optional(),
});
export type RowsQuery = z.infer<typeof RowsQuery>;
const rows = () => z.union([z.array(Fields), RowsQuery]);
export const KitAction = z.object({ name: z.string().min(1), input: Fields.optional() });
export type KitAction = z.infer<typeof KitAction>;
const gap = () => z.union([0, 1, 2, 3, 4, 6, 8].map((n) => z.literal(n)) as [z.ZodLiteral<number>, ...z.ZodLiteral<number>[]]);
const TONES = ["neutral", "accent", "success", "warning", "danger"] as const;
const tone = () => z.enum(TONES);
const colour = () => z.enum(["accent", "muted", ...NAMED_COLORS]);
const Point = z.object({ date: z.string(), value: z.number() });

const definedCount = (value: Record<string, unknown>, keys: string[]) => keys.filter((key) => value[key] !== undefined).length;
function exactlyOne<T extends z.ZodObject>(schema: T, keys: string[], message: string) {
  return schema.refine((value) => definedCount(value as Record<string, unknown>, keys) === 1, message);
}

const Series = exactlyOne(
  z.object({
    label: words(),
    points: z.array(Point).optional(),
    rows: RowsQuery.optional(),
    date: fieldName().optional(),
    value: fieldName().optional(),
    color: colour().optional(),
    axis: z.literal("second").optional(),
  }),
  ["points", "rows"],
  "give points or rows",
);
const lineChart = {
  label: words(),
  series: z.array(Series).min(1),
  height: z.number().gt(0).optional(),
};

/** A plain day is that day at local midnight; any other text goes to the platform's date parser. */
export function dateOfText(text: string): Date | null {
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  const date = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

const formField = z.object({
  name: fieldName(),
  label: words(),
  kind: z.enum(["text", "number", "date", "select", "radio", "checkbox"]),
  options: z.array(z.object({ value: z.string(), label: words() })).min(1).optional(),
  value: z.union([z.string(), z.number(), z.boolean()]).optional(),
});

export interface KitPartSpec {
  type: string;
  description: string;
  props: z.ZodType;
  opensLarger?: { height?: number };
  children?: true;
  replies?: (props: Record<string, unknown>) => boolean;
  actions?: (props: Record<string, unknown>) => string[];
  signature?: true;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const nameOf = (action: unknown) => (isObject(action) && typeof action.name === "string" ? [action.name] : []);

/** The built-in parts, in the order the agent is told of them. */
export const KIT_PART_SPECS: readonly KitPartSpec[] = [
  { type: "Text", description: "words, as markdown.", props: z.object({ text: words() }) },
  { type: "Card", description: "a bordered group with an optional title.", props: z.object({ title: words().optional() }), opensLarger: {}, children: true },
  {
    type: "Stack",
    description: "children in a column or a row.",
    props: z.object({ direction: z.enum(["vertical", "horizontal"]).optional(), gap: gap().optional() }),
    opensLarger: {},
    children: true,
  },
  {
    type: "Grid",
    description: "children in equal columns.",
    props: z.object({ columns: z.union([z.literal(1), z.literal(2), z.literal(3), z.literal(4), z.literal("auto")]).optional(), gap: gap().optional() }),
    opensLarger: {},
    children: true,
  },
  { type: "Badge", description: "a short status word.", props: z.object({ text: words(), tone: tone().optional() }) },
  {
    type: "Progress",
    description: "how far something has come towards max (1 by default), such as a budget; valueText replaces the percent.",
    props: z.object({
      label: words(),
      value: z.number(),
      max: z.number().gt(0).optional(),
      valueText: words().optional(),
      shape: z.enum(["bar", "ring"]).optional(),
      tone: z.enum(["accent", "success", "warning", "danger"]).optional(),
    }),
  },
  {
    type: "Alert",
    description: "a callout that something needs the person; not for routine news.",
    props: z.object({ tone: z.enum(["neutral", "success", "warning", "danger"]).optional(), title: words().optional(), text: words() }),
  },
  {
    type: "StatTile",
    description: "one number with a label: a value, or the count or sum of rows, kept live.",
    props: exactlyOne(
      z.object({
        label: words(),
        value: asWords(z.union([z.string(), z.number()])).optional(),
        count: RowsQuery.optional(),
        sum: z.object({ of: RowsQuery, field: fieldName() }).optional(),
        delta: words().optional(),
        trend: z.array(Point).optional(),
      }),
      ["value", "count", "sum"],
      "give one of value, count or sum",
    ),
  },
  {
    type: "Table",
    description: "rows in columns; each column shows one field of a row.",
    props: z.object({
      label: words(),
      columns: z
        .array(z.object({ field: fieldName(), label: words(), align: z.enum(["start", "end"]).optional(), format: z.enum(["text", "number", "date"]).optional() }))
        .min(1),
      rows: rows(),
    }),
    opensLarger: {},
  },
  {
    type: "List",
    description: "rows as a list.",
    props: z.object({ label: words(), rows: rows(), title: fieldName().optional(), description: fieldName().optional() }),
    opensLarger: {},
  },
  {
    type: "LineChart",
    description: "numbers over time; a series is points, or rows with fields holding its date and value.",
    props: z.object(lineChart),
    opensLarger: { height: 420 },
  },
  {
    type: "AreaChart",
    description:
      "parts of a whole over time, stacked bottom up in the order given; stack percent shows shares; a part below zero counts as none.",
    props: z.object({ ...lineChart, stack: z.enum(["sum", "percent"]).optional() }),
    opensLarger: { height: 420 },
  },
  {
    type: "Choices",
    description: "one question's options, instead of asking which in words; picking one sends its reply, or label, as their answer.",
    props: z.object({
      label: words().optional(),
      choices: z.array(z.object({ label: words(), description: words().optional(), reply: z.string().optional() })).min(1),
    }),
    replies: () => true,
  },
  {
    type: "Button",
    description: "sends reply as the person's answer, or runs an action with its input: offer one instead of asking whether to do it.",
    props: exactlyOne(
      z.object({ label: words(), variant: z.enum(["primary", "secondary"]).optional(), reply: z.string().optional(), action: KitAction.optional() }),
      ["reply", "action"],
      "give reply or action",
    ),
    replies: (props) => props.reply !== undefined,
    actions: (props) => nameOf(props.action),
  },
  {
    type: "Form",
    description:
      "fields the person fills in, for several questions at once; submit sends the values as their answer, or runs an action with them added to its input.",
    props: z.object({
      fields: z
        .array(formField.refine((field) => (field.kind !== "select" && field.kind !== "radio") || field.options !== undefined, "a select or radio field needs options"))
        .min(1),
      submit: z.object({ label: words(), action: KitAction.optional() }),
    }),
    replies: (props) => !isObject(props.submit) || props.submit.action === undefined,
    actions: (props) => (isObject(props.submit) ? nameOf(props.submit.action) : []),
  },
  {
    type: "Checklist",
    description: "steps to tick, with a count. check gets { id, done } and move { id, index } added to its input; rows need ids.",
    props: z.object({
      label: words(),
      rows: rows(),
      title: fieldName().optional(),
      done: fieldName().optional(),
      due: fieldName().optional(),
      check: KitAction.optional(),
      move: KitAction.optional(),
    }),
    opensLarger: {},
    actions: (props) => [...nameOf(props.check), ...nameOf(props.move)],
  },
  {
    type: "Timeline",
    description: "dated rows by month or day, newest first unless order is oldest.",
    props: z.object({
      label: words(),
      rows: rows(),
      date: fieldName().optional(),
      title: fieldName().optional(),
      description: fieldName().optional(),
      order: z.enum(["newest", "oldest"]).optional(),
      by: z.enum(["month", "day"]).optional(),
    }),
    opensLarger: {},
  },
  {
    type: "Board",
    description: "columns of cards; column holds a column id. move gets { id, column, index } added to its input; rows need ids.",
    props: z.object({
      label: words(),
      columns: z.array(z.object({ id: z.string().min(1), label: words() })).min(1),
      rows: rows(),
      column: fieldName().optional(),
      title: fieldName().optional(),
      description: fieldName().optional(),
      move: KitAction.optional(),
    }),
    opensLarger: {},
    actions: (props) => nameOf(props.move),
  },
  {
    type: "PhotoGrid",
    description: "photos that open full size; a row's photo holds a { base64, media_type } picture.",
    props: z.object({ label: words(), rows: rows(), photo: fieldName().optional(), caption: fieldName().optional() }),
    opensLarger: {},
  },
  {
    type: "Countdown",
    description: "time left until to, an ISO date or date-time, or since.",
    props: z.object({ label: words(), to: z.string().refine((text) => dateOfText(text) !== null, "give an ISO date") }),
  },
];
