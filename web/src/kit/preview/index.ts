export { sandboxedHtml, type CleanedHtml } from "./sandboxed-html";
export { SandboxedPage, type SandboxedPageProps } from "./sandboxed-page";
export { WebPage, WEB_PAGE_WATCH_KEY, type WebPageProps, type WebPageHandle } from "./web-page";
