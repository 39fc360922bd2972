import type { KeyboardEvent as ReactKeyboardEvent } from "react";

export const FOCUS_KEYS = {
  "list.next": ["ArrowDown"],
  "list.previous": ["ArrowUp"],
  "list.first": ["Home"],
  "list.last": ["End"],
  "list.pageDown": ["PageDown"],
  "list.pageUp": ["PageUp"],
  "list.open": ["Enter"],
  "list.select": [" "],
  "list.fold": ["ArrowLeft"],
  "list.unfold": ["ArrowRight"],
  "grid.left": ["ArrowLeft"],
  "grid.right": ["ArrowRight"],
  "grid.up": ["ArrowUp"],
  "grid.down": ["ArrowDown"],
  "grid.first": ["Home"],
  "grid.last": ["End"],
  "grid.pageUp": ["PageUp"],
  "grid.pageDown": ["PageDown"],
  "board.left": ["ArrowLeft"],
  "board.right": ["ArrowRight"],
  "steps.next": ["ArrowRight"],
  "steps.previous": ["ArrowLeft"],
  "choices.next": ["ArrowRight", "ArrowDown"],
  "choices.previous": ["ArrowLeft", "ArrowUp"],
  "choices.first": ["Home"],
  "choices.last": ["End"],
  "choices.pick": ["Enter", " "],
  "chart.next": ["ArrowRight"],
  "chart.previous": ["ArrowLeft"],
  "chart.first": ["Home"],
  "chart.last": ["End"],
  "part.leave": ["Escape"],
  "selection.clear": ["Escape"],
  "scope.press": ["Enter"],
  "scope.close": ["Escape"],
} as const satisfies Record<string, readonly string[]>;

export type FocusKey = keyof typeof FOCUS_KEYS;

type AnyKeyEvent = KeyboardEvent | ReactKeyboardEvent;

/** The first listed name whose keys include the event's key. */
export function focusKeyOf(event: AnyKeyEvent, names: readonly FocusKey[]): FocusKey | undefined {
  if (event.defaultPrevented || event.metaKey || event.ctrlKey || event.altKey) return undefined;
  return names.find((name) => (FOCUS_KEYS[name] as readonly string[]).includes(event.key));
}
