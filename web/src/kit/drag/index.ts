export { useDrag, DRAG_THRESHOLD, type DragHandlers, type DragPoint } from "./use-drag";
