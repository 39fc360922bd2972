import {
  useEffect,
  useRef,
  type ButtonHTMLAttributes,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type Ref,
} from "react";
import { word } from "../words/current";
import { useWords } from "../words/use-words";
import { cx } from "./classes";
import { useCommands, useViewWatch, type ViewWatch } from "./contexts";
import { Icon, type IconName } from "./icon";
import { defaultButtonsOf, nearestScope } from "./key-scope";
import { Spinner } from "./spinner";
import { Tooltip } from "./tooltip";

type Variant = "primary" | "secondary" | "ghost" | "danger";
type Size = "md" | "sm";

type NativeButton = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "onClick" | "type" | "default">;

export interface ButtonProps extends NativeButton {
  variant?: Variant;
  size?: Size;
  children?: ReactNode;
  icon?: IconName;
  submit?: boolean;
  default?: boolean;
  busy?: boolean;
  pressed?: boolean;
  onClick?: (event: MouseEvent<HTMLButtonElement>) => void;
  command?: string;
  args?: unknown;
  ref?: Ref<HTMLButtonElement>;
}

const reportedScopes = new WeakSet<Element>();

/** Reports two default buttons in one place, once per place. */
function checkDefaults(button: HTMLButtonElement, watch: ViewWatch | null) {
  queueMicrotask(() => {
    const scope = nearestScope(button.parentElement);
    if (!scope || reportedScopes.has(scope)) return;
    const defaults = defaultButtonsOf(scope);
    if (defaults.length < 2) return;
    reportedScopes.add(scope);
    const names = defaults.map((each) => `"${each.textContent?.trim() ?? ""}"`).join(" and ");
    watch?.problem("warn", `Two default buttons in one place, ${names}: Enter presses neither. Mark only one Button default.`);
  });
}

function KeyHint({ text }: { text: string | undefined }) {
  if (!text) return null;
  return (
    <span className="ui-kbd ui-key-hint" aria-hidden="true">
      {text}
    </span>
  );
}

function setRef<T>(ref: Ref<T> | undefined, value: T) {
  if (typeof ref === "function") ref(value);
  else if (ref) (ref as { current: T }).current = value;
}

export function Button({
  variant = "secondary",
  size = "md",
  children,
  icon,
  submit = false,
  default: isDefault = false,
  busy = false,
  pressed,
  onClick,
  command,
  args,
  className,
  ref,
  ...rest
}: ButtonProps) {
  const commands = useCommands();
  const watch = useViewWatch();
  const own = useRef<HTMLButtonElement | null>(null);
  const marked = isDefault || submit;
  useEffect(() => {
    if (marked && own.current) checkDefaults(own.current, watch);
  }, [marked, watch]);
  const hint = commands.shown ? (command ? commands.keyOf(command, args) : undefined) ?? (marked ? "↵" : undefined) : undefined;
  const click = (event: MouseEvent<HTMLButtonElement>) => {
    if (busy) {
      event.preventDefault();
      return;
    }
    onClick?.(event);
    if (command && !event.defaultPrevented) commands.run(command, args);
  };
  const keyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.repeat && (event.key === "Enter" || event.key === " ")) event.preventDefault();
    rest.onKeyDown?.(event);
  };
  const busyMark = <Spinner label={word("kit.working")} className="ui-button-busy-mark" />;
  return (
    <button
      {...rest}
      ref={(element) => {
        own.current = element;
        setRef(ref, element);
      }}
      type={submit ? "submit" : "button"}
      className={cx("ui-button", `ui-button-${variant}`, `ui-button-${size}`, className)}
      aria-pressed={pressed}
      aria-busy={busy || undefined}
      data-ui-default={marked ? "" : undefined}
      onClick={click}
      onKeyDown={keyDown}
    >
      {icon && (busy ? busyMark : <Icon name={icon} />)}
      {!icon && busy ? (
        <>
          <span className="ui-button-busy-label">{children}</span>
          {busyMark}
        </>
      ) : (
        children
      )}
      <KeyHint text={hint} />
    </button>
  );
}

export interface IconButtonProps extends Omit<ButtonProps, "children" | "icon" | "submit" | "default" | "busy"> {
  icon: IconName;
  label: string;
}

export function IconButton({ variant = "ghost", size = "md", icon, label, className, command, args, ...rest }: IconButtonProps) {
  const commands = useCommands();
  const key = commands.shown && command ? commands.keyOf(command, args) : undefined;
  return (
    <Tooltip
      label={
        key ? (
          <>
            {label} <KeyHint text={key} />
          </>
        ) : (
          label
        )
      }
      placement="above"
    >
      <Button
        {...rest}
        variant={variant}
        size={size}
        icon={icon}
        command={command}
        args={args}
        aria-label={label}
        className={cx("ui-button-icon", className)}
      />
    </Tooltip>
  );
}

export function ButtonGroup({ label, children, className }: { label?: string; children: ReactNode; className?: string }) {
  return (
    <div role="group" aria-label={label} className={cx("ui-button-group", className)}>
      {children}
    </div>
  );
}

export function AttachButton({ onAttach, disabled, label }: { onAttach: (files: File[]) => void; disabled?: boolean; label?: string }) {
  useWords();
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <IconButton icon="paperclip" size="sm" label={label ?? word("kit.attach")} disabled={disabled} onClick={() => input.current?.click()} />
      <input
        ref={input}
        type="file"
        multiple
        hidden
        tabIndex={-1}
        onChange={(event) => {
          const files = Array.from(event.currentTarget.files ?? []);
          event.currentTarget.value = "";
          if (files.length > 0) onAttach(files);
        }}
      />
    </>
  );
}

export function Kbd({ children, className }: { children: ReactNode; className?: string }) {
  return <kbd className={cx("ui-kbd", className)}>{children}</kbd>;
}
