import { useRef, type CSSProperties, type ReactNode } from "react";
import { cx } from "../classes";
import { useCommands } from "../contexts";
import { Icon, type IconName } from "../icon";
import { Popup, useMenuTrigger, type PopupOption } from "./popup";

export interface MenuItem {
  id: string;
  label: ReactNode;
  icon?: IconName;
  hint?: ReactNode;
  shortcut?: string;
  disabled?: boolean;
  danger?: boolean;
  checked?: boolean;
  group?: { key: string; label: string };
  onSelect?: () => void;
  command?: string;
  args?: unknown;
}

function useItemOptions(items: MenuItem[]): { options: PopupOption[]; run: (id: string) => void } {
  const commands = useCommands();
  const options = items.map((item) => {
    const key = commands.shown ? (item.command ? commands.keyOf(item.command, item.args) : undefined) ?? item.shortcut?.toUpperCase() : undefined;
    return {
      id: item.id,
      label: item.label,
      leading: item.icon ? <Icon name={item.icon} /> : undefined,
      trailing: key ? (
        <span className="ui-kbd ui-key-hint" aria-hidden="true">
          {key}
        </span>
      ) : undefined,
      hint: item.hint,
      disabled: item.disabled,
      danger: item.danger,
      checked: item.checked,
      shortcut: item.shortcut,
      group: item.group,
    };
  });
  const run = (id: string) => {
    const item = items.find((each) => each.id === id);
    if (!item) return;
    item.onSelect?.();
    if (item.command) commands.run(item.command, item.args);
  };
  return { options, run };
}

export interface MenuProps {
  label: string;
  current?: ReactNode;
  items: MenuItem[];
  icon?: IconName;
  iconOnly?: boolean;
  variant?: "primary" | "secondary" | "ghost" | "danger";
  size?: "md" | "sm";
  className?: string;
  style?: CSSProperties;
}

export function Menu({ label, current, items, icon, iconOnly = false, variant, size = "md", className, style }: MenuProps) {
  const trigger = useMenuTrigger();
  const { options, run } = useItemOptions(items);
  const chosenVariant = variant ?? (iconOnly ? "ghost" : "secondary");
  const accessibleName = iconOnly ? label : current !== undefined && typeof current === "string" ? `${label}: ${current}` : undefined;
  return (
    <>
      <button
        {...trigger.triggerProps}
        type="button"
        className={cx("ui-button", `ui-button-${chosenVariant}`, `ui-button-${size}`, iconOnly && "ui-button-icon", className)}
        style={style}
        aria-haspopup="menu"
        aria-label={accessibleName}
        title={label}
      >
        {icon && <Icon name={icon} />}
        {!iconOnly && (current ?? label)}
        {!iconOnly && <Icon name="chevron-down" />}
      </button>
      {trigger.open && trigger.anchor.current && (
        <Popup
          anchor={trigger.anchor.current}
          role="menu"
          label={label}
          options={options}
          onClose={trigger.dismiss}
          onChoose={(id) => {
            trigger.dismiss(true);
            run(id);
          }}
        />
      )}
    </>
  );
}

export function ContextMenu({
  label,
  items,
  at,
  onClose,
  className,
  style,
}: {
  label: string;
  items: MenuItem[];
  at: { x: number; y: number };
  onClose: (refocus: boolean) => void;
  className?: string;
  style?: CSSProperties;
}) {
  const point = useRef<HTMLSpanElement>(null);
  const { options, run } = useItemOptions(items);
  const box = { top: at.y, left: at.x, width: 0, height: 0 };
  return (
    <>
      <span ref={point} className="ui-context-menu-point" style={{ position: "fixed", top: at.y, left: at.x, width: 0, height: 0 }} />
      <Popup
        anchor={box}
        role="menu"
        label={label}
        options={options}
        className={className}
        style={style}
        onClose={() => onClose(false)}
        onChoose={(id) => {
          onClose(false);
          run(id);
        }}
      />
    </>
  );
}
