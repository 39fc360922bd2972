// Kit parts drawn over rows, and the form that answers for the person.
import { useState, type ReactNode } from "react";
import { useWords } from "../../words/use-words";
import { Button } from "../button";
import { Checkbox, DateField, Form, NumberField, RadioGroup, SelectField, TextField } from "../fields";
import { Board, List, ListRow } from "../lists";
import { PhotoGrid, pictureOf, type Photo } from "../pictures";
import { Failed, useActionState } from "./action";
import { answers, useSentAnswer } from "./conversation";
import type { KitDrawing, KitReach } from "./read";
import { cellText, rowKey, useRows, withRows, type Row } from "./rows";
import type { KitAction } from "./schemas";

type Drawn = { props: Record<string, unknown>; reach: KitReach; arriving: boolean };
const fieldOf = (props: Record<string, unknown>, key: string, fallback: string) => (typeof props[key] === "string" ? (props[key] as string) : fallback);
const textOrNumber = (value: unknown) => (typeof value === "string" ? value : typeof value === "number" ? String(value) : "");

/** A row action may run when the part has it, the reach can run, the fence is complete and every row has an id. */
export function rowActionReady(action: unknown, reach: KitReach, arriving: boolean, rows: Row[] | null): boolean {
  return action !== undefined && !!reach.run && !arriving && rows !== null && rows.every((row) => typeof row.id === "string" || typeof row.id === "number");
}

export function runRowAction(reach: KitReach, action: KitAction, row: Row, own: Record<string, unknown>) {
  return reach.run!(action.name, { ...(action.input ?? {}), id: row.id, ...own });
}

function ListPart({ props, reach, arriving }: Drawn) {
  const label = String(props.label);
  const state = useRows(props.rows, reach, arriving);
  const title = fieldOf(props, "title", "title");
  const description = fieldOf(props, "description", "description");
  const waiting = (
    <List.Skeleton label={label} count={1}>
      <ListRow.Skeleton description />
    </List.Skeleton>
  );
  return withRows(
    label,
    state,
    (rows) => (
      <List label={label} className="ui-kit-list ui-own-surface">
        {rows.map((row, index) => {
          const about = cellText(row[description]);
          return <ListRow key={rowKey(row, index, false)} id={rowKey(row, index, false)} title={cellText(row[title])} {...(about !== "" ? { description: about } : {})} />;
        })}
      </List>
    ),
    <div className="ui-kit-list ui-own-surface">{waiting}</div>,
  );
}

function BoardPart({ props, reach, arriving }: Drawn) {
  const label = String(props.label);
  const state = useRows(props.rows, reach, arriving);
  const action = useActionState();
  const columns = props.columns as { id: string; label: string }[];
  const move = props.move as KitAction | undefined;
  const ready = rowActionReady(move, reach, arriving, state.rows);
  const columnField = fieldOf(props, "column", "column");
  const title = fieldOf(props, "title", "title");
  const description = fieldOf(props, "description", "description");
  return withRows(label, state, (rows) => {
    const known = new Set(columns.map((column) => column.id));
    const byKey = new Map(rows.map((row, index) => [rowKey(row, index, true), row]));
    const cards = rows.map((row, index) => {
      const column = typeof row[columnField] === "string" ? (row[columnField] as string) : "";
      return {
        id: rowKey(row, index, true),
        column: known.has(column) ? column : columns[0].id,
        title: textOrNumber(row[title]),
        ...(textOrNumber(row[description]) !== "" ? { description: textOrNumber(row[description]) } : {}),
      };
    });
    const onMove = ready && move ? (id: string, to: { column: string; index: number }) => action.start(() => runRowAction(reach, move, byKey.get(id)!, { column: to.column, index: to.index })) : undefined;
    return (
      <>
        <Board label={label} columns={columns} cards={cards} {...(onMove ? { onMove } : {})} />
        <Failed state={action.state} />
      </>
    );
  });
}

function PhotoGridPart({ props, reach, arriving }: Drawn) {
  const label = String(props.label);
  const state = useRows(props.rows, reach, arriving);
  const photoField = fieldOf(props, "photo", "photo");
  const captionField = fieldOf(props, "caption", "caption");
  return withRows(label, state, (rows) => {
    const photos: Photo[] = [];
    rows.forEach((row, index) => {
      const picture = pictureOf(row[photoField]);
      if (!picture) return;
      const caption = typeof row[captionField] === "string" ? (row[captionField] as string) : "";
      photos.push({ id: rowKey(row, index, true), picture, alt: caption !== "" ? caption : `${label} ${index + 1}`, ...(caption !== "" ? { caption } : {}) });
    });
    return <PhotoGrid label={label} photos={photos} />;
  });
}

type FormField = { name: string; label: string; kind: "text" | "number" | "date" | "select" | "radio" | "checkbox"; options?: { value: string; label: string }[]; value?: string | number | boolean };
type FormProps = { fields: FormField[]; submit: { label: string; action?: KitAction } };
type Values = Record<string, string | number | boolean | null>;

function startValue(field: FormField): string | number | boolean | null {
  if (field.value !== undefined) return field.value;
  if (field.kind === "checkbox") return false;
  if (field.kind === "number") return null;
  if (field.kind === "select" || field.kind === "radio") return field.options?.[0]?.value ?? "";
  return "";
}

function blankValue(field: FormField): string | boolean | null {
  return field.kind === "checkbox" ? false : field.kind === "number" ? null : "";
}

// A line break inside a value would end its line and the answer could not be read back.
const oneLine = (text: string) => text.replace(/\r\n|\r|\n/g, " ");

/** The answer a form sends: one "label: value" line per field. */
export function answerText(fields: FormField[], values: Values, yes: string, no: string): string {
  return fields
    .map((field) => {
      const value = values[field.name];
      let shown: string;
      if (typeof value === "boolean") shown = value ? yes : no;
      else if (value === null || value === undefined) shown = "";
      else shown = field.options?.find((option) => option.value === value)?.label ?? String(value);
      return `${oneLine(field.label)}: ${oneLine(shown)}`;
    })
    .join("\n");
}

/** The values an answer was made from, when making the answer from them gives the sent text again. */
export function readAnswer(fields: FormField[], sent: string, yes: string, no: string): Values | null {
  const lines = sent.split("\n");
  const values: Values = {};
  for (const [index, field] of fields.entries()) {
    const prefix = `${oneLine(field.label)}: `;
    const line = lines[index];
    if (line === undefined || !line.startsWith(prefix)) return null;
    const rest = line.slice(prefix.length);
    if (field.kind === "checkbox") values[field.name] = rest === yes;
    else if (field.kind === "number") values[field.name] = rest.trim() === "" ? null : Number(rest);
    else values[field.name] = field.options?.find((option) => option.label === rest)?.value ?? rest;
  }
  return answers(sent, answerText(fields, values, yes, no)) ? values : null;
}

function FormPart({ props, reach, arriving }: Drawn) {
  const word = useWords();
  const { fields, submit } = props as unknown as FormProps;
  const sent = useSentAnswer();
  const action = useActionState();
  const [edited, setEdited] = useState<Values>(() => Object.fromEntries(fields.map((field) => [field.name, startValue(field)])));
  const yes = word("kit.parts.yes");
  const no = word("kit.parts.no");
  const replies = submit.action === undefined;
  const answered = replies && action.state === "ready" && sent !== undefined;
  const readBack = answered ? readAnswer(fields, sent, yes, no) : null;
  const values: Values = answered ? (readBack ?? Object.fromEntries(fields.map((field) => [field.name, blankValue(field)]))) : { ...Object.fromEntries(fields.map((field) => [field.name, startValue(field)])), ...edited };
  const done = action.state === "done" || readBack !== null;
  const locked = arriving || action.locked || done || (replies && sent !== undefined);
  const usable = replies ? !!reach.reply : !!reach.run;
  const set = (name: string) => (value: string | number | boolean | null) => setEdited((current) => ({ ...current, [name]: value }));
  const send = () => {
    if (locked || !usable) return;
    if (submit.action) {
      const { name, input } = submit.action;
      action.start(() => reach.run!(name, { ...(input ?? {}), ...values }));
    } else {
      const text = answerText(fields, values, yes, no);
      action.start(() => reach.reply!(text));
    }
  };
  const control = (field: FormField): ReactNode => {
    const value = values[field.name];
    const shared = { label: field.label, disabled: locked };
    const asText = value === null || value === undefined ? "" : String(value);
    switch (field.kind) {
      case "number":
        return <NumberField {...shared} value={typeof value === "number" && Number.isFinite(value) ? value : null} onChange={set(field.name)} />;
      case "date":
        return <DateField {...shared} value={asText} onChange={set(field.name)} />;
      case "select":
        return <SelectField {...shared} value={asText} options={(field.options ?? []).map((option) => ({ value: option.value, label: option.label }))} onChange={set(field.name)} />;
      case "radio":
        return <RadioGroup {...shared} value={asText} options={(field.options ?? []).map((option) => ({ id: option.value, label: option.label }))} onChange={set(field.name)} />;
      case "checkbox":
        return <Checkbox {...shared} checked={value === true} onChange={set(field.name)} />;
      default:
        return <TextField {...shared} value={asText} onChange={set(field.name)} />;
    }
  };
  return (
    <Form className="ui-kit-form ui-own-surface" onSubmit={send}>
      {fields.map((field) => (
        <div key={field.name}>{control(field)}</div>
      ))}
      <span className="ui-kit-button">
        <Button submit size="sm" variant="primary" icon={done ? "check" : undefined} disabled={locked || !usable}>
          {submit.label}
        </Button>
        <Failed state={action.state} />
      </span>
    </Form>
  );
}

export const ROW_DRAWS: Record<string, (props: Record<string, unknown>, drawing: KitDrawing) => ReactNode> = {
  List: (props, { reach, arriving }) => <ListPart props={props} reach={reach} arriving={arriving} />,
  Board: (props, { reach, arriving }) => <BoardPart props={props} reach={reach} arriving={arriving} />,
  PhotoGrid: (props, { reach, arriving }) => <PhotoGridPart props={props} reach={reach} arriving={arriving} />,
  Form: (props, { reach, arriving }) => <FormPart props={props} reach={reach} arriving={arriving} />,
};
