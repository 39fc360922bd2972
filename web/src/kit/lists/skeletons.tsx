import type { ReactNode } from "react";
import { cx } from "../classes";
import { SkeletonBar, SkeletonFrame, SkeletonRepeat } from "../skeleton";

export function ListRowSkeleton({
  description = false,
  leading = false,
  properties = false,
  stack = "auto",
}: {
  label?: string;
  description?: boolean;
  leading?: boolean;
  properties?: boolean;
  stack?: "auto" | "always";
}) {
  return (
    <div className="ui-list-row" data-stack={stack} aria-hidden="true">
      {leading && (
        <span className="ui-list-row-leading">
          <SkeletonBar width="1em" />
        </span>
      )}
      <div className="ui-list-row-text">
        <div className="ui-list-row-lines">
          <span className="ui-list-row-title">
            <SkeletonBar vary={0} />
          </span>
          {description && (
            <span className="ui-list-row-description">
              <SkeletonBar vary={3} />
            </span>
          )}
        </div>
      </div>
      {properties && (
        <span className="ui-list-row-properties">
          <SkeletonBar width="4em" />
        </span>
      )}
    </div>
  );
}

export function ListSkeleton({ label, variant = "rows", count = 8, children }: { label?: string; variant?: "rows" | "nav"; count?: number; children?: ReactNode }) {
  const times = Math.max(0, Math.min(200, Math.floor(Number(count) || 0)));
  return (
    <SkeletonFrame label={label} className={cx("ui-list", "ui-reaches-edge", variant === "nav" && "ui-list-nav")}>
      <SkeletonRepeat count={times}>{children ?? <ListRowSkeleton />}</SkeletonRepeat>
    </SkeletonFrame>
  );
}
