import * as React from "react";
import * as ReactDOM from "react-dom";
import * as JsxRuntime from "react/jsx-runtime";
import * as kit from "../kit";
import { CopyButton } from "../kit/copy-button";
import * as formats from "../kit/format";
import { Glass } from "../kit/glass";
import { ResizeHandle } from "../kit/resize-handle";
import { TovraMark } from "../kit/tovra-mark";
import * as sdk from "../sdk";
import type { HostModules } from "./loader";

const withDefault = (namespace: object): Record<string, unknown> => ({ ...namespace, default: namespace });

/** The five modules the page serves to view code. */
export function hostModules(): HostModules {
  return {
    react: withDefault(React),
    "react-dom": withDefault(ReactDOM),
    "react/jsx-runtime": withDefault(JsxRuntime),
    "@tovra/ui": withDefault({ ...kit, ...formats, CopyButton, Glass, ResizeHandle, TovraMark }),
    "@tovra/module-sdk": withDefault(sdk),
  };
}
