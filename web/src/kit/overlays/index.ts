export { ToastProvider, useToast, useToastHost, TOAST_MS, type ToastInput } from "./toast";
export {
  useDialogLayer,
  DialogLayer,
  DialogScope,
  WindowDialogScope,
  DialogOrigin,
  ViewHidden,
  ViewCovered,
  useCovered,
  type DialogScopeValue,
} from "./dialog-layer";
export { Dialog, Sheet, dialogOrPopupIsOpen, type DialogProps } from "./dialog";
export { Popup, useMenuTrigger, type PopupOption } from "./popup";
export { Menu, ContextMenu, type MenuItem } from "./menu";
export { Popover } from "./popover";
