import { createContext, useContext, type ComponentType, type CSSProperties, type HTMLAttributes, type ReactNode } from "react";
import { word } from "../words/current";
import { useWords } from "../words/use-words";
import { cx } from "./classes";

/** Attaches a loading look to a component as its `Skeleton` member. */
export function withSkeleton<C extends object, S>(component: C, skeleton: S): C & { Skeleton: S } {
  return Object.assign(component, { Skeleton: skeleton });
}

const InFrame = createContext(false);
export const SkeletonPlace = createContext(0);

type FrameProps = HTMLAttributes<HTMLElement> & { label?: string; as?: keyof HTMLElementTagNameMap; children?: ReactNode };

export function SkeletonFrame({ label, as = "div", className, children, ...rest }: FrameProps) {
  useWords();
  const nested = useContext(InFrame);
  const Tag = as as unknown as ComponentType<HTMLAttributes<HTMLElement>>;
  if (nested) {
    return (
      <Tag {...rest} className={className} aria-hidden="true">
        {children}
      </Tag>
    );
  }
  return (
    <InFrame.Provider value={true}>
      <Tag {...rest} className={cx("ui-skeleton", className)} role="status" aria-label={label ?? word("kit.loading")} aria-busy="true">
        {children}
      </Tag>
    </InFrame.Provider>
  );
}

const WIDTHS = ["14em", "9em", "12em", "10em", "16em", "8em", "13em", "11em"];

/** The width a bar takes: given, or varied by its place in a repeat. */
export function skeletonWidth(index: number, width?: string | number, vary?: number): string | undefined {
  if (width !== undefined) return typeof width === "number" ? `${width}px` : width;
  if (vary === undefined) return undefined;
  return WIDTHS[(((index + vary) % WIDTHS.length) + WIDTHS.length) % WIDTHS.length];
}

export function SkeletonBar({ width, vary, className, style }: { width?: string | number; vary?: number; className?: string; style?: CSSProperties }) {
  const index = useContext(SkeletonPlace);
  const chosen = skeletonWidth(index, width, vary);
  return <span className={cx("ui-skeleton-bar", className)} style={chosen ? ({ ...style, "--skeleton-width": chosen } as CSSProperties) : style} />;
}

export function SkeletonRepeat({ count, children }: { count: number; children: ReactNode }) {
  return (
    <>
      {Array.from({ length: Math.max(0, count) }, (_, index) => (
        <SkeletonPlace.Provider key={index} value={index}>
          {children}
        </SkeletonPlace.Provider>
      ))}
    </>
  );
}
