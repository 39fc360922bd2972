import type { CSSProperties } from "react";
import { Menu } from "../overlays";

export interface ModelEntry {
  id: string;
  name: string;
  hint?: string | null;
}

/** The agent model picker: the current model always among its entries, nothing while none is known. */
export function ModelMenu({
  models,
  model,
  choose,
  label,
  onRefused,
  variant = "secondary",
  size = "sm",
  className,
  style,
}: {
  models?: readonly ModelEntry[];
  model?: string | null;
  choose?: (id: string) => Promise<unknown> | unknown;
  label: string;
  onRefused?: (error: unknown) => void;
  variant?: "primary" | "secondary" | "ghost" | "danger";
  size?: "md" | "sm";
  className?: string;
  style?: CSSProperties;
}) {
  if (model === null || model === undefined) return null;
  // Items are keyed by the model's id, so each id is listed once.
  const seen = new Set<string>();
  const listed = (Array.isArray(models) ? models : []).filter((entry): entry is ModelEntry => {
    if (entry === null || typeof entry !== "object" || typeof entry.id !== "string" || seen.has(entry.id)) return false;
    seen.add(entry.id);
    return true;
  });
  const entries = listed.some((entry) => entry.id === model) ? listed : [...listed, { id: model, name: model, hint: null }];
  const current = entries.find((entry) => entry.id === model)!;
  const nameOf = (entry: ModelEntry) => (typeof entry.name === "string" && entry.name !== "" ? entry.name : entry.id);
  const pick = (id: string) => {
    try {
      Promise.resolve(choose?.(id)).catch((error: unknown) => onRefused?.(error));
    } catch (error) {
      onRefused?.(error);
    }
  };
  return (
    <Menu
      label={label}
      current={nameOf(current)}
      variant={variant}
      size={size}
      className={className}
      style={style}
      items={entries.map((entry) => ({
        id: entry.id,
        label: nameOf(entry),
        hint: typeof entry.hint === "string" ? entry.hint : undefined,
        checked: entry.id === model,
        onSelect: () => pick(entry.id),
      }))}
    />
  );
}
