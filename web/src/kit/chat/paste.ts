/**
 * Whether pasted files count as attachments: yes unless the pasted plain text has a non-blank
 * line that is not one of their names (then the person copied text that merely mentions a file).
 */
export function pasteTakesFiles(names: readonly string[], text: string): boolean {
  if (names.length === 0) return false;
  const known = new Set(names);
  return (typeof text === "string" ? text : "")
    .split(/[\r\n]+/)
    .map((line) => line.trim())
    .every((line) => line === "" || known.has(line));
}

/** The files of a paste to attach, or none when the paste is ordinary text. */
export function filesOfPaste(data: DataTransfer | null | undefined): File[] {
  const files = Array.from(data?.files ?? []);
  if (files.length === 0) return [];
  return pasteTakesFiles(
    files.map((file) => file.name),
    data?.getData("text/plain") ?? "",
  )
    ? files
    : [];
}
