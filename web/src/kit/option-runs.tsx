import type { ReactNode } from "react";

type Group = { key: string; label: string };

/**
 * Options drawn in runs: each run of neighbours in one group under the group's heading, options in
 * none as they are. `draw` is handed each option with its place among all of them.
 */
export function drawnInRuns<T extends { group?: Group }>(options: readonly T[], draw: (option: T, index: number) => ReactNode): ReactNode[] {
  const runs: Array<{ group?: Group; members: Array<{ option: T; index: number }> }> = [];
  options.forEach((option, index) => {
    const last = runs[runs.length - 1];
    if (last && last.group?.key === option.group?.key) last.members.push({ option, index });
    else runs.push({ group: option.group, members: [{ option, index }] });
  });
  return runs.map((run, index) => {
    const drawn = run.members.map(({ option, index }) => draw(option, index));
    return run.group ? (
      <div key={`${run.group.key}-${index}`} role="group" aria-label={run.group.label}>
        <div className="ui-option-heading" aria-hidden="true">
          {run.group.label}
        </div>
        {drawn}
      </div>
    ) : (
      drawn
    );
  });
}
