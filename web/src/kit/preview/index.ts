export { sandboxedHtml, type CleanedHtml } from "./sandboxed-html";
export { SandboxedPage, type SandboxedPageProps } from "./sandboxed-page";
