import { useEffect, useRef, useState } from "react";
import { ContextMenu } from "../kit/overlays/menu";
import type { EngineTransport } from "../transport";
import { useWords } from "../words";
import { areaOf, draftOf, MENU_FRAMES, onSelection, PICTURE_WAIT_MS, pngOf, pointableView, pointedElement, viewPropsOf, type PointedDraft } from "./pointing";

export interface BuilderPointerProps {
  transport: EngineTransport;
  builderModule: string | null;
  window: { layout: string; viewTitle(module: string, view: string): string };
  onPointed(draft: PointedDraft): void;
}

interface Open {
  at: { x: number; y: number };
  label: string;
  draft: PointedDraft;
  area: { x: number; y: number; width: number; height: number };
}

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/** Waits, at most 30 frames, until the menu with this label has gone from the document. */
async function menuGone(doc: Document, label: string): Promise<void> {
  for (let count = 0; count < MENU_FRAMES; count++) {
    const open = Array.from(doc.querySelectorAll('[role="menu"]')).some((menu) => menu.getAttribute("aria-label") === label);
    if (!open) return;
    await frame();
  }
}

async function pictureOf(transport: EngineTransport, area: Open["area"]): Promise<string | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), PICTURE_WAIT_MS)));
  try {
    return await Promise.race([transport.call("shell.pictureOf", { area }).then(pngOf, () => null), late]);
  } finally {
    clearTimeout(timer);
  }
}

/** A right click on anything in a view (but the builder's own) offers to talk to the builder about it. */
export function BuilderPointer({ transport, builderModule, window: shown, onPointed }: BuilderPointerProps) {
  const say = useWords();
  const [open, setOpen] = useState<Open | null>(null);
  const latest = useRef({ builderModule, shown, onPointed, transport });
  latest.current = { builderModule, shown, onPointed, transport };

  useEffect(() => {
    let pressedOnSelection = false;
    const onPress = (event: PointerEvent) => {
      if (event.button === 2 || event.ctrlKey) pressedOnSelection = event.target instanceof Node && onSelection(document, event.target);
    };
    const onMenu = (event: MouseEvent) => {
      if (event.defaultPrevented || pressedOnSelection) return;
      const target = event.target instanceof Element ? event.target : event.target instanceof Node ? event.target.parentElement : null;
      if (!target) return;
      const host = pointableView(target, latest.current.builderModule);
      if (!host) return;
      event.preventDefault();
      const element = pointedElement(target, host);
      const draft = draftOf(element, host, latest.current.shown, viewPropsOf(host));
      const area = areaOf(element.getBoundingClientRect(), document.documentElement.clientWidth || innerWidth, document.documentElement.clientHeight || innerHeight);
      setOpen({ at: { x: event.clientX, y: event.clientY }, label: draft.text || draft.title, draft, area });
    };
    document.addEventListener("pointerdown", onPress, true);
    document.addEventListener("contextmenu", onMenu);
    return () => {
      document.removeEventListener("pointerdown", onPress, true);
      document.removeEventListener("contextmenu", onMenu);
    };
  }, []);

  if (!open) return null;
  const choose = async () => {
    await menuGone(document, open.label);
    const png = await pictureOf(latest.current.transport, open.area);
    latest.current.onPointed({ ...open.draft, png });
  };
  return (
    <ContextMenu
      label={open.label}
      at={open.at}
      items={[{ id: "talk", label: say("frame.talkToTheBuilder"), icon: "sparkles", onSelect: () => void choose() }]}
      onClose={() => setOpen(null)}
    />
  );
}
