import * as React from "react";
import * as ReactDOM from "react-dom";
import * as JsxRuntime from "react/jsx-runtime";
import * as sdk from "../sdk";
import type { HostModules } from "./loader";
import { uiNamespace } from "./ui-namespace";

const withDefault = (namespace: object): Record<string, unknown> => ({ ...namespace, default: namespace });

/** The five modules the page serves to view code. */
export function hostModules(): HostModules {
  return {
    react: withDefault(React),
    "react-dom": withDefault(ReactDOM),
    "react/jsx-runtime": withDefault(JsxRuntime),
    "@tovra/ui": withDefault(uiNamespace()),
    "@tovra/module-sdk": withDefault(sdk),
  };
}
