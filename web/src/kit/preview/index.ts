import "./preview.css";
export { sandboxedHtml, type CleanedHtml } from "./sandboxed-html";
export { SandboxedPage, type SandboxedPageProps } from "./sandboxed-page";
export { WebPage, WEB_PAGE_WATCH_KEY, type WebPageProps, type WebPageHandle } from "./web-page";
export { FilePreview, type FilePreviewProps, type PreviewFile } from "./file-preview";
