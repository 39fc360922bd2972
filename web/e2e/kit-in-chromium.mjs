// Chromium and the built kit pages, served from loopback, for one test file.
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { launch } from "./browser.mjs";
import { serve } from "./serve.mjs";

const KIT_DIST = fileURLToPath(new URL("./.kit-dist", import.meta.url));

/** Both start before the file's tests and end after them; read `browser` and `kit` in the tests. */
export function chromiumWithKit() {
  const at = { browser: null, kit: null };
  before(async () => {
    at.browser = await launch();
    at.kit = await serve(KIT_DIST);
  });
  after(async () => {
    await at.browser?.close();
    await at.kit?.stop();
  });
  return at;
}
