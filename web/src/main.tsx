import "./styles/index.css";
import { beginPage } from "./window/first";

// The rest of the page is a chunk of its own: the start values are on their way while it loads.
// It is asked for once the bridge is up and the first commands are posted, so that fetching and
// compiling it does not hold those commands up on their way to the shell.
const begun = beginPage(window);
performance.mark("tovra:first-entry");
void begun.bridge
  .then(() => import("./window/start"))
  .then(({ startPage }) => startPage(window, begun));
