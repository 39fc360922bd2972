import type { ReactNode } from "react";
import { ModuleViewHost, type ModuleState, type ViewHostProps } from "../host";
import { failingJobsOf } from "../layout/app-data";
import type { ViewLink } from "../layout-format/format";
import { localText, type LocalText } from "../words";

/** What the window and the preview share when they host a module's view. */
export interface HostedViews {
  moduleById: ReadonlyMap<string, ModuleState>;
  language: string;
  nameOf: (module: ModuleState) => string;
  session: number;
  transport: ViewHostProps["transport"];
  load: ViewHostProps["load"];
  jobs: readonly unknown[];
}

type OwnProps = Pick<ViewHostProps, "onAddConnector" | "onFix" | "underConstruction">;

/** The host for a view link, or nothing where its module is off or has neither a build nor problems to show. */
export function hostedView(link: ViewLink, inSlot: boolean, views: HostedViews, own: OwnProps = {}): ReactNode {
  const module = views.moduleById.get(link.module);
  if (!module || module.off || (!module.build && (module.issues ?? []).length === 0)) return null;
  const build = module.build?.views?.[link.view];
  // None is left out rather than given as a new empty list, which would draw the host again.
  const failing = failingJobsOf(link.module, views.jobs);
  return (
    <ModuleViewHost
      state={module}
      view={link.view}
      language={views.language}
      name={views.nameOf(module)}
      title={localText(build?.title as LocalText, views.language) || link.view}
      session={views.session}
      transport={views.transport}
      load={views.load}
      props={link.props}
      failingJobs={failing.length > 0 ? failing : undefined}
      {...own}
      inSlot={inSlot}
    />
  );
}
