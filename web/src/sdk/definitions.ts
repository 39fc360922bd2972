import { Field, groupSchema } from "./fields";
import type { Schema } from "./schema";

export const ACTION_TAG = Symbol.for("tovra.action");
export const ASK_TAG = Symbol.for("tovra.ask");
export const JOB_TAG = Symbol.for("tovra.job");
export const MODULE_TAG = Symbol.for("tovra.module");

export type Title = string | Record<string, string>;

export interface ActionInput {
  title: Title;
  input?: Record<string, Field>;
  answer: Field;
  palette?: boolean;
}

export interface ActionDefinition {
  title: Title;
  input: Schema;
  answer: Schema;
  palette: boolean;
}

const plainTitle = (title: Title) => (typeof title === "string" ? title : (title.en ?? Object.values(title)[0] ?? ""));

/** Checks a definition: the answer must be a field; the inputs become one group schema. */
export function checkDefinition(definition: ActionInput): ActionDefinition {
  if (!(definition?.answer instanceof Field)) {
    throw new Error(`"${plainTitle(definition?.title ?? "")}" states no answer: give it answer: field…, the shape its function returns.`);
  }
  return {
    title: definition.title,
    input: groupSchema(definition.input ?? {}),
    answer: definition.answer.schema,
    palette: definition.palette ?? false,
  };
}

/** Tags a function as an action with its checked definition. */
export function action<F extends (...args: never[]) => unknown>(definition: ActionInput, run: F): F {
  Object.defineProperty(run, ACTION_TAG, { value: checkDefinition(definition), enumerable: false });
  return run;
}

/** An action definition without a function. */
export function ask(definition: ActionInput): { [ASK_TAG]: ActionDefinition } {
  return { [ASK_TAG]: checkDefinition(definition) };
}

export function job<F extends (...args: never[]) => unknown>(definition: unknown, run: F): F {
  Object.defineProperty(run, JOB_TAG, { value: definition, enumerable: false });
  return run;
}

export function module<T>(definition: T): { [MODULE_TAG]: T } {
  return { [MODULE_TAG]: definition };
}
