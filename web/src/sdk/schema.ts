/** A JSON Schema as fields and module builds give them. */
export type Schema = Record<string, unknown>;
type Check = (value: unknown) => boolean;

const cache = new WeakMap<object, Check>();
const NOTHING: Check = () => false;

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keysA = Object.keys(a);
  const keysB = Object.keys(b);
  if (keysA.length !== keysB.length) return false;
  return keysA.every((key) => sameJson((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]));
}

function typeIs(type: string, value: unknown): boolean {
  switch (type) {
    case "null": return value === null;
    case "boolean": return typeof value === "boolean";
    case "number": return typeof value === "number" && Number.isFinite(value);
    case "integer": return typeof value === "number" && Number.isInteger(value);
    case "string": return typeof value === "string";
    case "array": return Array.isArray(value);
    case "object": return isObject(value);
    default: return false;
  }
}

function compile(schema: unknown): Check {
  if (schema === true) return () => true;
  if (!isObject(schema)) return NOTHING;
  const checks: Check[] = [];
  const s = schema;
  if (s.type !== undefined) {
    const types = Array.isArray(s.type) ? s.type : [s.type];
    if (!types.every((type) => typeof type === "string")) return NOTHING;
    checks.push((value) => types.some((type) => typeIs(type as string, value)));
  }
  if (Array.isArray(s.enum)) {
    const options = s.enum;
    checks.push((value) => options.some((option) => sameJson(option, value)));
  }
  if ("const" in s) checks.push((value) => sameJson(s.const, value));
  if (typeof s.minLength === "number") {
    const least = s.minLength;
    checks.push((value) => typeof value !== "string" || [...value].length >= least);
  }
  if (typeof s.pattern === "string") {
    let pattern: RegExp;
    try {
      pattern = new RegExp(s.pattern, "u");
    } catch {
      return NOTHING;
    }
    checks.push((value) => typeof value !== "string" || pattern.test(value));
  }
  if (typeof s.minimum === "number") {
    const least = s.minimum;
    checks.push((value) => typeof value !== "number" || value >= least);
  }
  if (typeof s.maximum === "number") {
    const most = s.maximum;
    checks.push((value) => typeof value !== "number" || value <= most);
  }
  if (s.items !== undefined) {
    const item = validator(s.items);
    checks.push((value) => !Array.isArray(value) || value.every(item));
  }
  if (typeof s.minItems === "number") {
    const least = s.minItems;
    checks.push((value) => !Array.isArray(value) || value.length >= least);
  }
  if (typeof s.maxItems === "number") {
    const most = s.maxItems;
    checks.push((value) => !Array.isArray(value) || value.length <= most);
  }
  if (s.uniqueItems === true) {
    checks.push((value) => !Array.isArray(value) || value.every((item, index) => value.findIndex((other) => sameJson(other, item)) === index));
  }
  if (isObject(s.properties) || Array.isArray(s.required) || s.additionalProperties !== undefined) {
    const properties = Object.entries(isObject(s.properties) ? s.properties : {}).map(([key, sub]) => [key, validator(sub)] as const);
    const known = new Set(properties.map(([key]) => key));
    const required = Array.isArray(s.required) ? s.required.filter((key): key is string => typeof key === "string") : [];
    const extra = s.additionalProperties === undefined ? null : validator(s.additionalProperties);
    checks.push((value) => {
      if (!isObject(value)) return true;
      if (!required.every((key) => key in value)) return false;
      if (!properties.every(([key, check]) => !(key in value) || check(value[key]))) return false;
      return extra === null || Object.entries(value).every(([key, member]) => known.has(key) || extra(member));
    });
  }
  if (Array.isArray(s.anyOf)) {
    const options = s.anyOf.map(validator);
    checks.push((value) => options.some((check) => check(value)));
  }
  return (value) => checks.every((check) => check(value));
}

/** The validator of a schema, made once per schema object; a schema it cannot read admits nothing. */
export function validator(schema: unknown): Check {
  if (typeof schema !== "object" || schema === null) return compile(schema);
  let check = cache.get(schema);
  if (!check) {
    check = compile(schema);
    cache.set(schema, check);
  }
  return check;
}

export const validates = (schema: unknown, value: unknown): boolean => validator(schema)(value);
