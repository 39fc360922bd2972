import * as sdk from "../sdk";
import { uiNamespace } from "./ui-namespace";

const withDefault = (namespace: object): Record<string, unknown> => ({ ...namespace, default: namespace });

/** The two host modules of this chunk: the kit and the SDK (React's three come with the window's script). */
export function hostModules() {
  return {
    "@tovra/ui": withDefault(uiNamespace()),
    "@tovra/module-sdk": withDefault(sdk),
  };
}
