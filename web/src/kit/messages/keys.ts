import type { KeyboardEvent } from "react";

/** Keys typed while an input method is composing belong to it. */
export function composingKey(event: KeyboardEvent): boolean {
  return event.nativeEvent.isComposing || event.keyCode === 229;
}
