import { readKey, SYMBOLS } from "../kit/key-text";

export interface PressedKey {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const POSITION_SYMBOLS: Record<string, string> = {
  Backslash: "\\", Comma: ",", Period: ".", Slash: "/", Semicolon: ";", Quote: "'",
  BracketLeft: "[", BracketRight: "]", Equal: "=", Minus: "-", Backquote: "`",
};

function keyAtPosition(code: string): string | undefined {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1].toLowerCase();
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  return POSITION_SYMBOLS[code];
}

function characterOf(key: string): string {
  if (key === "+") return "plus";
  if (key === " ") return "space";
  return key.toLowerCase();
}

/** The first binding matched by character, else the first matched by the key's position. */
export function matchKey<T extends { key: string }>(event: PressedKey, bindings: readonly T[], mac: boolean): T | undefined {
  const needs = bindings.map((binding) => {
    const read = readKey(binding.key);
    if (!read) return null;
    const has = (name: string) => (read.modifiers as string[]).includes(name);
    return {
      key: read.key,
      meta: has("cmd") || (mac && has("mod")),
      ctrl: has("ctrl") || (!mac && has("mod")),
      alt: has("alt"),
      shift: has("shift"),
    };
  });
  const character = characterOf(event.key);
  const byCharacter = bindings.find((_, index) => {
    const need = needs[index];
    if (!need || need.key !== character || need.meta !== event.metaKey || need.ctrl !== event.ctrlKey) return false;
    // Shifted symbols match: a symbol may be typed with Shift or Alt held.
    const loose = SYMBOLS.has(need.key) || need.key === "plus";
    if (loose) return (!need.alt || event.altKey) && (!need.shift || event.shiftKey);
    return need.alt === event.altKey && need.shift === event.shiftKey;
  });
  if (byCharacter) return byCharacter;
  const position = keyAtPosition(event.code);
  if (position === undefined) return undefined;
  return bindings.find((_, index) => {
    const need = needs[index];
    return (
      !!need && need.key === position && need.meta === event.metaKey && need.ctrl === event.ctrlKey && need.alt === event.altKey && need.shift === event.shiftKey
    );
  });
}
