import * as React from "react";
import * as ReactDOM from "react-dom";
import * as JsxRuntime from "react/jsx-runtime";
import * as sdk from "../sdk";
import { uiNamespace } from "./ui-namespace";

const withDefault = (namespace: object): Record<string, unknown> => ({ ...namespace, default: namespace });

/** The five modules the page serves to view code; the loader's table type checks the names where it takes them. */
export function hostModules() {
  return {
    react: withDefault(React),
    "react-dom": withDefault(ReactDOM),
    "react/jsx-runtime": withDefault(JsxRuntime),
    "@tovra/ui": withDefault(uiNamespace()),
    "@tovra/module-sdk": withDefault(sdk),
  };
}
