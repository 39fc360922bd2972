import { useCallback, useEffect, useState } from "react";
import type { EngineTransport } from "../transport";
import type { useWords } from "../words";
import { foldTarget, isFolded, usableWidth } from "./sizes";
import type { Layout } from "../layout-format/format";

type Say = ReturnType<typeof useWords>;

/** Widths and folds changed in this window, per layout, until the engine delivers that layout changed. */
export type LocalSizes = Record<string, { widths: Record<string, number>; folds: Record<string, boolean>; layout: Layout }>;

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const resized = () => setWidth(window.innerWidth);
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, []);
  return width;
}

interface SizesInput {
  transport: EngineTransport;
  say: Say;
  layoutName: string;
  layout: Layout;
  layouts: Record<string, Layout>;
}

/** The blocks' widths and folds: shown at once, kept by the engine, taken back when it could not keep them. */
export function useBlockSizes({ transport, say, layoutName, layout, layouts }: SizesInput) {
  const usable = usableWidth(useWindowWidth());
  const [local, setLocal] = useState<LocalSizes>({});

  const fold = useCallback(
    (target: { id?: string; module?: string; view?: string }): string | void => {
      const found = foldTarget(layoutName, layouts, layout, target);
      if (!found) return target.id ? say("shell.notResizable", { block: target.id }) : say("shell.noBlockShowing", { view: target.view });
      const entry = local[found.layout];
      const folded = !isFolded(found.block, entry?.folds[found.block.id]);
      const own = layouts[found.layout] ?? layout;
      setLocal((old) => ({ ...old, [found.layout]: { layout: own, widths: old[found.layout]?.widths ?? {}, folds: { ...(old[found.layout]?.folds ?? {}), [found.block.id]: folded } } }));
      transport.call("layouts.fold", { layout: found.layout, block: found.block.id, folded }).catch((error) => {
        console.warn("the block's size could not be kept", error);
        setLocal((old) => {
          const kept = old[found.layout];
          if (!kept) return old;
          const folds = { ...kept.folds };
          const widths = { ...kept.widths };
          delete folds[found.block.id];
          delete widths[found.block.id];
          return { ...old, [found.layout]: { ...kept, folds, widths } };
        });
      });
    },
    [layoutName, layouts, layout, local, say, transport],
  );

  // Local sizes last until the engine delivers a changed layout of that name.
  useEffect(() => {
    setLocal((old) => {
      let changed = false;
      const next: LocalSizes = {};
      for (const [name, entry] of Object.entries(old)) {
        if (layouts[name] === entry.layout) next[name] = entry;
        else changed = true;
      }
      return changed ? next : old;
    });
  }, [layouts]);

  const setWidth = (name: string, block: string, width: number) =>
    setLocal((old) => ({ ...old, [name]: { layout: layouts[name] ?? layout, folds: old[name]?.folds ?? {}, widths: { ...(old[name]?.widths ?? {}), [block]: width } } }));
  const keepWidth = (name: string, block: string, width: number) =>
    transport.call("layouts.width", { layout: name, block, width }).catch((error) => {
      console.warn("the block's size could not be kept", error);
      setLocal((old) => {
        const kept = old[name];
        if (!kept) return old;
        const widths = { ...kept.widths };
        delete widths[block];
        return { ...old, [name]: { ...kept, widths } };
      });
    });

  return { usable, local, fold, setWidth, keepWidth };
}
