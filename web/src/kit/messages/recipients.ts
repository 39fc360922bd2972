export interface Recipient {
  address: string;
  name?: string;
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function isEmailAddress(text: string): boolean {
  return typeof text === "string" && EMAIL.test(text);
}

export function shownNameOf(recipient: Recipient): string {
  return typeof recipient.name === "string" && recipient.name !== "" ? recipient.name : recipient.address;
}

export const addressKey = (recipient: Recipient) => recipient.address.toLowerCase();

/**
 * Splits at commas, semicolons and line breaks that stand outside quotes and angle brackets, so
 * `"Berg, Anna" <anna@x.se>` stays one piece. A quote or bracket that is never closed is an
 * ordinary character, so one stray `"` or `<` does not hold the rest of the text together.
 * `outer` tells whether any separator was found there; `open` whether the text ends inside a quote
 * or bracket still to be closed (someone typing `"Berg, Anna`).
 */
export function splitRecipients(text: string): { pieces: string[]; outer: boolean; open: boolean } {
  const pieces: string[] = [];
  let closer = "";
  let outer = false;
  let start = 0;
  let quoted = false;
  let angled = false;
  const lastQuote = text.lastIndexOf('"');
  const lastBracket = text.lastIndexOf(">");
  for (let index = 0; index < text.length; index++) {
    const char = text[index];
    if (char === '"' && !angled) quoted = !quoted;
    else if (char === "<" && !quoted) angled = true;
    else if (char === ">" && !quoted) angled = false;
    if (closer !== "") {
      if (char === closer) closer = "";
    } else if (char === '"' && lastQuote > index) {
      closer = '"';
    } else if (char === "<" && lastBracket > index) {
      closer = ">";
    } else if (char === "," || char === ";" || char === "\n" || char === "\r") {
      pieces.push(text.slice(start, index));
      start = index + 1;
      outer = true;
    }
  }
  pieces.push(text.slice(start));
  return { pieces, outer, open: quoted || angled };
}

const NAMED = /^"?([^"<]*)"?\s*<([^\s<>]+)>$/;

/** The recipients written in a text: named addresses in angle brackets, bare addresses, or one piece as it stands. */
export function recipientsOf(text: string): Recipient[] {
  if (typeof text !== "string") return [];
  const found: Recipient[] = [];
  for (const raw of splitRecipients(text).pieces) {
    const piece = raw.trim();
    if (piece === "") continue;
    const named = NAMED.exec(piece);
    if (named) {
      const name = named[1].trim();
      found.push(name === "" ? { address: named[2] } : { address: named[2], name });
      continue;
    }
    const words = piece.split(/\s+/);
    if (words.every(isEmailAddress)) for (const word of words) found.push({ address: word });
    else found.push({ address: piece });
  }
  return found;
}
