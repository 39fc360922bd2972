// The "@tovra/ui" host module: exactly the kit's public names, picked from where they live.
import KIT_CLASSES from "virtual:kit-classes";
import * as kit from "../kit";
import * as calendar from "../kit/calendar";
import { CopyButton } from "../kit/copy-button";
import * as formats from "../kit/format";
import { Glass } from "../kit/glass";
import { interfaceLanguage, listIn, useLatest } from "../kit/language";
import { ResizeHandle } from "../kit/resize-handle";
import { TovraMark } from "../kit/tovra-mark";
import { UI_NAMES } from "./ui-names";

/** The namespace; a name whose piece is not in this build yet is left out rather than undefined. */
export function uiNamespace(): Record<string, unknown> {
  const everything: Record<string, unknown> = {
    ...calendar,
    ...formats,
    ...kit,
    CopyButton,
    Glass,
    ResizeHandle,
    TovraMark,
    interfaceLanguage,
    listIn,
    useLatest,
    KIT_CLASSES,
  };
  return Object.fromEntries(UI_NAMES.filter((name) => everything[name] !== undefined).map((name) => [name, everything[name]]));
}
