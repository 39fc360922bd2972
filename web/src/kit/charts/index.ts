export { chartColorOf, chartTicks, alignedTicks, chartPath } from "./scale";
