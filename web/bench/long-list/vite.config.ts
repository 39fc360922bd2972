import { benchPage } from "../page-config";

export default benchPage(import.meta.url, { build: { minify: process.env.BENCH_PROFILE ? false : undefined } });
