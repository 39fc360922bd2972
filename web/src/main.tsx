import "./styles/index.css";
import { beginPage } from "./window/first";

// The rest of the page is a chunk of its own: the start values are on their way while it loads.
const begun = beginPage(window);
performance.mark("tovra:first-entry");
void import("./window/start").then(({ startPage }) => startPage(window, begun));
