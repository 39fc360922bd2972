// Markdown whose kit fences are drawn as live kit parts.
import { KitParts } from "./kit-parts";
import { MarkdownText, type MarkdownProps } from "./markdown";

/** Markdown text as page elements; with `parts`, its kit fences as live kit parts. */
export function Markdown(props: MarkdownProps) {
  return <MarkdownText {...props} drawFence={KitParts} />;
}
