import ICON_NODES_TEXT from "./icon-nodes.json?raw";

// Every icon's drawing as one JSON text, in a chunk of its own: the window's own icons are
// compiled in, and the rest come with the kit that views import.
export const ICON_SET_TEXT: string = ICON_NODES_TEXT;
