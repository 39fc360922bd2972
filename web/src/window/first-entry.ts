import { beginPage } from "./first";
import { styleFirstLoader } from "./first-loader";
import { provideImmediate } from "./immediate";

// The page's first entry. A build runs it inside index.html as a classic script, ahead of the rest
// of the page, and the app uses its module instances (scripts/first-inline.mjs); the dev server and
// the tests load it as an ordinary module.
provideImmediate(window);
styleFirstLoader(document);
export const begun = beginPage(window);
performance.mark("tovra:first-entry");
