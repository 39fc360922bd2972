import { benchPage } from "../page-config";
import { kitClassesPlugin } from "../../scripts/kit-classes.mjs";

export default benchPage(import.meta.url, { plugins: [kitClassesPlugin()], build: { chunkSizeWarningLimit: 8000 } });
