export { InteractionRecorder, pageClock, unionLength, type Clock, type InteractionSummary, type Pace, type RenderReport, type Snapshot, type WebPageStats } from "./recorder";
export { describeKey, watchInput, whereOf } from "./input";
export { ProfiledView, RecorderContext, useRecorder, type RecorderReach } from "./context";
export { attachWindow, commandProblem, runForEngine, twoFramesOrLater, type Executor, type WindowRoleWorld } from "./window-role";
