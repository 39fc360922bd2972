import { benchPage } from "../page-config";

export default benchPage(import.meta.url);
