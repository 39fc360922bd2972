export { loadModuleView, loadHostModules, setHostModules, shimSource, rewriteImports, viewSource, HOST_SPECIFIERS, type ViewLoader, type ViewConsole } from "./loader";
export { adoptSheet, pageSheets, watchPageSheets, acquireViewSheet, scopedCss } from "./sheets";
export { viewConsole, writeViewLog, logText } from "./console";
export { problemList, fixRequest, type Problem, type FailingJob } from "./problems";
export { ModuleProblemCard } from "./problem-card";
export { SlotFault } from "./slot-fault";
export { ModuleViewHost, ModuleHintsContext, ViewCrashBoundary, type ModuleState, type ViewBuild, type ViewHostProps } from "./view-host";
export { SlotContext, View, Slot, type SlotValue } from "../sdk/slots";
