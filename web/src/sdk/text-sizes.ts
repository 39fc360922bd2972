/** The eight text sizes of the window, smallest first; the window state keeps one of them. */
export const TEXT_SIZES = [0.75, 0.85, 1, 1.15, 1.25, 1.5, 1.75, 2] as const;
export const USUAL_TEXT_SIZE = 1;

/** A stored text size as one of the eight; the usual size when absent or anything else. */
export function textSizeOf(value: unknown): number {
  return typeof value === "number" && (TEXT_SIZES as readonly number[]).includes(value) ? value : USUAL_TEXT_SIZE;
}
