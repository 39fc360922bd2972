import { benchPage } from "../page-config";

// Built like the release page: React DOM's profiling build, which the recorder needs.
export default benchPage(import.meta.url, { resolve: { alias: [{ find: /^react-dom\/client$/, replacement: "react-dom/profiling" }] } });
