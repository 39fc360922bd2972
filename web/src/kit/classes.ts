/** Joins class names, dropping empty, false and missing entries. */
export function cx(...names: Array<string | false | null | undefined | 0>): string {
  return names.filter((name): name is string => typeof name === "string" && name.length > 0).join(" ");
}
