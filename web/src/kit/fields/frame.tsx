import { useId, type CSSProperties, type ReactNode } from "react";
import { cx } from "../classes";

export interface FrameProps {
  label?: ReactNode;
  labelHidden?: boolean;
  description?: ReactNode;
  error?: ReactNode;
  disabled?: boolean;
  className?: string;
  style?: CSSProperties;
}

const given = (value: ReactNode) => value !== undefined && value !== null && value !== false && value !== "";

/** The ids of one field and the attributes its control carries. */
export function fieldIds(base: string, frame: Pick<FrameProps, "description" | "error" | "disabled">) {
  const control = `${base}-input`;
  const labelId = `${base}-label`;
  const hint = `${base}-hint`;
  const hasError = given(frame.error);
  const hasHint = hasError || given(frame.description);
  return {
    control,
    label: labelId,
    hint,
    hasError,
    hasHint,
    controlProps: {
      id: control,
      disabled: frame.disabled,
      "aria-invalid": hasError || undefined,
      "aria-describedby": hasHint ? hint : undefined,
    },
  };
}

export function useFieldIds(frame: Pick<FrameProps, "description" | "error" | "disabled">) {
  const base = useId().replace(/[^A-Za-z0-9_-]/g, "");
  return fieldIds(`ui-field-${base}`, frame);
}

/** The hint under a field: the error wins over the description. */
export function FieldHint({ ids, error, description }: { ids: ReturnType<typeof fieldIds>; error?: ReactNode; description?: ReactNode }) {
  if (!ids.hasHint) return null;
  return (
    <p className="ui-field-hint" id={ids.hint} data-tone={ids.hasError ? "danger" : undefined}>
      {ids.hasError ? error : description}
    </p>
  );
}

/** A labelled field: label (and aside), control, hint. */
export function FieldFrame({
  frame,
  ids,
  aside,
  children,
}: {
  frame: FrameProps;
  ids: ReturnType<typeof fieldIds>;
  aside?: ReactNode;
  children: ReactNode;
}) {
  const label = (
    <label id={ids.label} htmlFor={ids.control} className={frame.labelHidden ? "ui-visually-hidden" : "ui-field-label"}>
      {frame.label}
    </label>
  );
  return (
    <div className={cx("ui-field", frame.className)} style={frame.style} data-disabled={frame.disabled ? "" : undefined}>
      {aside !== undefined ? (
        <div className="ui-field-head">
          {label}
          {aside}
        </div>
      ) : (
        label
      )}
      {children}
      <FieldHint ids={ids} error={frame.error} description={frame.description} />
    </div>
  );
}
