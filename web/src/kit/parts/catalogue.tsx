// The built-in kit parts drawn onto the kit's components.
import { useState, type ReactNode } from "react";
import * as z from "zod";
import { Button } from "../button";
import { ChoiceList } from "../lists";
import { Badge, ProgressBar, ProgressRing } from "../status";
import { Alert, Card, Grid, Stack, Text } from "../text";
import { Failed, useActionState } from "./action";
import { answers, useSentAnswer } from "./conversation";
import { ROW_DRAWS } from "./row-parts";
import { TILE_DRAWS } from "./tile-parts";
import { MarkdownText } from "./markdown";
import type { KitDrawing, KitPartEntry, KitReach, OfferedPart } from "./read";
import { KIT_PART_SPECS, type KitAction } from "./schemas";

type Props<T extends string> = Record<T, unknown>;
const text = (value: unknown) => (typeof value === "string" ? value : undefined);

interface ChoiceProps {
  label?: string;
  choices: { label: string; description?: string; reply?: string }[];
}

function ChoicesPart({ props, reach, arriving }: { props: ChoiceProps; reach: KitReach; arriving: boolean }) {
  const sent = useSentAnswer();
  const action = useActionState();
  const [picked, setPicked] = useState<string | null>(null);
  const replyOf = (index: number) => props.choices[index].reply ?? props.choices[index].label;
  const found = props.choices.findIndex((_, index) => answers(sent, replyOf(index)));
  const chosen = action.locked ? picked : found >= 0 ? String(found) : null;
  const disabled = !reach.reply || arriving || action.locked;
  const pick = (id: string) => {
    const reply = reach.reply;
    if (disabled || !reply) return;
    setPicked(id);
    action.start(() => reply(replyOf(Number(id))));
  };
  return (
    <>
      <ChoiceList
        label={props.label ?? props.choices.map((choice) => choice.label).join(", ")}
        options={props.choices.map((choice, index) => ({ id: String(index), label: choice.label, ...(choice.description !== undefined ? { description: choice.description } : {}) }))}
        value={chosen}
        onChange={pick}
        disabled={disabled}
      />
      <Failed state={action.state} />
    </>
  );
}

interface ButtonPartProps {
  label: string;
  variant?: "primary" | "secondary";
  reply?: string;
  action?: KitAction;
}

function ButtonPart({ props, reach, arriving }: { props: ButtonPartProps; reach: KitReach; arriving: boolean }) {
  const sent = useSentAnswer();
  const action = useActionState();
  const run = props.action && reach.run ? reach.run : undefined;
  const reply = props.reply !== undefined && reach.reply ? reach.reply : undefined;
  const usable = (run || reply) && !arriving && !action.locked;
  const done = action.state === "done" || (props.reply !== undefined && answers(sent, props.reply));
  const press = () => {
    if (!usable) return;
    if (run && props.action) {
      const { name, input } = props.action;
      action.start(() => run(name, input ?? {}));
    } else if (reply && props.reply !== undefined) {
      const answer = props.reply;
      action.start(() => reply(answer));
    }
  };
  return (
    <span className="ui-kit-button">
      <Button size="sm" variant={props.variant ?? "secondary"} icon={done ? "check" : undefined} disabled={!usable} onClick={press}>
        {props.label}
      </Button>
      <Failed state={action.state} />
    </span>
  );
}

type DrawOf = (props: Props<string>, drawing: KitDrawing) => ReactNode;
const DRAWS: Record<string, DrawOf> = {
  Text: (props) => <MarkdownText>{String(props.text)}</MarkdownText>,
  Card: (props, { children }) => <Card {...(text(props.title) !== undefined ? { title: text(props.title) } : {})}>{children}</Card>,
  Stack: (props, { children }) => (
    <Stack wrap {...(props.direction !== undefined ? { direction: props.direction as "vertical" } : {})} {...(props.gap !== undefined ? { gap: props.gap as number } : {})}>
      {children}
    </Stack>
  ),
  Grid: (props, { children }) => (
    <Grid align="stretch" {...(props.columns !== undefined ? { columns: props.columns as 1 } : {})} {...(props.gap !== undefined ? { gap: props.gap as number } : {})}>
      {children}
    </Grid>
  ),
  // A tone that streams in is no change: the badge is drawn afresh while arriving and once settled.
  Badge: (props, { arriving }) => (
    <Badge key={arriving ? `arriving ${String(props.tone)}` : "settled"} {...(props.tone !== undefined ? { tone: props.tone as "neutral" } : {})}>
      {String(props.text)}
    </Badge>
  ),
  Progress: (props) => {
    const shared = {
      label: String(props.label),
      value: props.value as number,
      ...(props.max !== undefined ? { max: props.max as number } : {}),
      ...(props.valueText !== undefined ? { valueText: props.valueText as string } : {}),
      ...(props.tone !== undefined ? { tone: props.tone as "accent" } : {}),
    };
    return props.shape === "ring" ? <ProgressRing {...shared} /> : <ProgressBar {...shared} />;
  },
  Alert: (props) => (
    <Alert {...(props.tone !== undefined ? { tone: props.tone as "neutral" } : {})} {...(props.title !== undefined ? { title: String(props.title) } : {})}>
      {String(props.text)}
    </Alert>
  ),
  Choices: (props, { reach, arriving }) => <ChoicesPart props={props as unknown as ChoiceProps} reach={reach} arriving={arriving} />,
  Button: (props, { reach, arriving }) => <ButtonPart props={props as unknown as ButtonPartProps} reach={reach} arriving={arriving} />,
  ...ROW_DRAWS,
  ...TILE_DRAWS,
};

/** Registers the drawing of a built-in type; the families that draw rows and charts add theirs. */
export function drawPart(type: string, draw: DrawOf) {
  DRAWS[type] = draw;
}

/** The 20 built-in parts, with their drawings. */
export const KIT_PART_CATALOGUE: readonly KitPartEntry[] = KIT_PART_SPECS.map((spec) => ({
  ...spec,
  draw: (props: Props<string>, drawing: KitDrawing) => DRAWS[spec.type]?.(props, drawing) ?? null,
}));

/** The catalogue entry of a part a module offers: free props, drawn by the reach. */
export function modulePartEntry(offered: OfferedPart): KitPartEntry {
  const shape = Object.fromEntries(Object.keys(offered.props ?? {}).map((name) => [name, z.unknown().optional()]));
  return {
    type: offered.type,
    description: offered.description,
    props: z.looseObject(shape),
    signature: true,
    draw: (props: Props<string>, { reach, arriving }: KitDrawing) => {
      if (arriving) return <Text.Skeleton label={offered.description} count={3} />;
      if (!reach.parts) return null;
      const defined = Object.fromEntries(Object.entries(props).filter(([, value]) => value !== undefined));
      return reach.parts.show(offered.type, defined);
    },
  };
}
