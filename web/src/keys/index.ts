export { normalKey, readKey, keyLabel, isRecoveryKey, RECOVERY_KEY, IS_MAC, type Modifier } from "../kit/key-text";
export { matchKey, type PressedKey } from "./match";
export { builtInKeys, keySources, bindingReader, bindingsOf, readBinding, listedKeys, keyHints, commandIdentity, type Binding, type KeyAction, type KeySource, type ListedKey, type SourceInputs } from "./tables";
export { installKeyDispatch, fieldKeeps, type DispatchContext } from "./dispatch";
