import { useContext, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { word } from "../../words/current";
import { useWords } from "../../words/use-words";
import { IconButton } from "../button";
import { cx } from "../classes";
import { useKeyScope } from "../key-scope";
import { ListContext } from "../list-reach";
import { afterAnimations } from "../presence";
import { keepTabInside } from "../tab-cycle";
import { useToastHost } from "./toast";
import { ViewCovered, ViewHidden, useDialogOrigin, useDialogPlace } from "./dialog-layer";

export interface DialogProps {
  open: boolean;
  onClose: () => void;
  title?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  inWindow?: boolean;
  bare?: boolean;
  full?: boolean;
  className?: string;
  style?: CSSProperties;
}

interface Face {
  title?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
}

function DialogBody({ face, panel, bare, onClose }: { face: Face; panel: boolean; bare: boolean; onClose: () => void }) {
  if (!panel) {
    return (
      <div className="ui-dialog-body">
        <h2 className={cx("ui-dialog-title", bare && "ui-visually-hidden")}>{face.title}</h2>
        {face.description && <p className="ui-dialog-description">{face.description}</p>}
        {face.children}
        {face.actions && <div className="ui-dialog-actions">{face.actions}</div>}
      </div>
    );
  }
  return (
    <div className="ui-dialog-panel">
      {bare ? (
        <h2 className="ui-dialog-title ui-visually-hidden">{face.title}</h2>
      ) : (
        <div className="ui-dialog-header">
          <div className="ui-dialog-heading">
            <h2 className="ui-dialog-title">{face.title}</h2>
            {face.description && <p className="ui-dialog-description">{face.description}</p>}
          </div>
          <IconButton icon="x" size="sm" label={word("kit.close")} onClick={onClose} />
        </div>
      )}
      <div className="ui-dialog-content">
        {bare && face.description && <p className="ui-dialog-description">{face.description}</p>}
        {face.children}
      </div>
      {face.actions && <div className="ui-dialog-actions ui-dialog-footer">{face.actions}</div>}
    </div>
  );
}

function DialogElement(props: DialogProps & { sheetSide?: "left" | "right" }) {
  useWords();
  const { open, onClose, inWindow = false, bare = false, full = false, className, style, sheetSide } = props;
  const hidden = useContext(ViewHidden);
  const place = useDialogPlace(inWindow);
  const origin = useDialogOrigin();
  const registerHost = useToastHost();
  const ref = useRef<HTMLDialogElement>(null);
  const shown = open && !hidden;
  const [drawn, setDrawn] = useState(shown);
  const [face, setFace] = useState<Face>(props);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const pressedOnSelf = useRef(false);
  const onKeyDown = useKeyScope(ref, { bounds: true, layer: shown, close: shown ? () => closeRef.current() : undefined });

  if (shown && !drawn) setDrawn(true);
  // While closing, the face it last showed open stays.
  if (shown && (face.title !== props.title || face.description !== props.description || face.children !== props.children || face.actions !== props.actions)) {
    setFace({ title: props.title, description: props.description, children: props.children, actions: props.actions });
  }

  const scopeElement = place?.element ?? null;
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog || !shown) return;
    if (place) {
      if (dialog.open) {
        // already shown
      } else if (typeof dialog.show === "function") dialog.show();
      else dialog.setAttribute("open", "");
    } else if (!dialog.open) {
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
    }
    const uncover = place ? place.cover(() => closeRef.current()) : null;
    const unhost = place ? null : registerHost(dialog);
    keepTop(dialog, full);
    return () => {
      uncover?.();
      unhost?.();
    };
    // The place is fixed while the dialog is open.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown, scopeElement]);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog || shown || !drawn) return;
    if (dialog.open) {
      if (typeof dialog.close === "function") dialog.close();
      else dialog.removeAttribute("open");
    }
    afterAnimations(dialog, () => setDrawn(false));
  }, [shown, drawn]);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog || full || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => keepTop(dialog, full, true));
    observer.observe(dialog);
    const onResize = () => keepTop(dialog, full);
    window.addEventListener("resize", onResize);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", onResize);
    };
  }, [drawn, full]);

  if (!drawn) return null;
  const panel = full || sheetSide !== undefined;
  const element = (
    <dialog
      ref={ref}
      className={cx("ui-dialog", sheetSide && "ui-sheet", "ui-own-surface", bare && !sheetSide && "ui-dialog-bare", full && "ui-dialog-full", className)}
      style={style}
      data-side={sheetSide}
      aria-label={typeof face.title === "string" ? face.title : undefined}
      onKeyDown={(event) => {
        onKeyDown(event);
        if (shown) keepTabInside(event, event.currentTarget);
      }}
      onCancel={(event) => {
        event.preventDefault();
        closeRef.current();
      }}
      onClose={() => {
        if (shown) closeRef.current();
      }}
      onPointerDown={(event) => (pressedOnSelf.current = event.target === event.currentTarget)}
      onClick={(event) => {
        if (event.target === event.currentTarget && pressedOnSelf.current) closeRef.current();
        pressedOnSelf.current = false;
      }}
    >
      <ViewCovered.Provider value={false}>
        {/* A dialog opened from a list's row starts its own lists, not a tree under that row. */}
        <ListContext.Provider value={null}>
          <DialogBody face={shown ? props : face} panel={panel} bare={bare} onClose={() => closeRef.current()} />
        </ListContext.Provider>
      </ViewCovered.Provider>
    </dialog>
  );
  if (!scopeElement) return element;
  return createPortal(
    <div className="ui-dialog-origin" {...origin}>
      {element}
    </div>,
    scopeElement,
  );
}

/** Keeps a dialog's top where it opened, so growing content does not make it jump. */
function keepTop(dialog: HTMLDialogElement, full: boolean, heightOnly = false) {
  if (full) return;
  const rect = dialog.getBoundingClientRect();
  if (!heightOnly) {
    dialog.style.removeProperty("--ui-dialog-top");
    dialog.removeAttribute("data-kept-top");
    const natural = dialog.getBoundingClientRect();
    dialog.style.setProperty("--ui-dialog-top", `${natural.top}px`);
    dialog.setAttribute("data-kept-top", "");
  }
  dialog.style.setProperty("--ui-dialog-height", `${rect.height}px`);
}

export function Dialog(props: DialogProps) {
  return <DialogElement {...props} />;
}

export function Sheet({ side = "right", ...props }: Omit<DialogProps, "bare" | "full"> & { side?: "left" | "right" }) {
  return <DialogElement {...props} sheetSide={side} />;
}

/** True while an open dialog, or a popup or popover that is not leaving, exists. */
export function dialogOrPopupIsOpen(doc: Document): boolean {
  return doc.querySelector("dialog[open], .ui-popup:not([data-leaving]), .ui-popover:not([data-leaving])") !== null;
}
