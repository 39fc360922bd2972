// A test page for sandboxed mail pages, web-page frames and file previews, served under the release policy.
import "../../src/styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { FilePreview, SandboxedPage, sandboxedHtml } from "../../src/kit/preview";
import { ViewWatchContext } from "../../src/kit/contexts";
import { startWords } from "../../src/words";

declare global {
  interface Window {
    __pwned: string[];
    __links: string[];
    __violations: string[];
    __reports: string[];
    __drawn: number;
  }
}
window.__reports = [];
window.__drawn = 0;
window.addEventListener("error", (event) => window.__reports.push(`error: ${event.message}`));
window.addEventListener("unhandledrejection", (event) => window.__reports.push(`rejection: ${String(event.reason)}`));
window.__pwned = [];
window.__links = [];
window.__violations = [];
document.addEventListener("securitypolicyviolation", (event) => window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`));

// Each way in tries to write into the page that holds the frame.
const HOSTILE = `<html><head><style>body { color: #123456 } .tall { height: 900px }</style>
<script>parent.__pwned.push("script")</script></head>
<body onload="parent.__pwned.push('onload')">
<p id="hello">Hello from a mail</p>
<img src="x" onerror="parent.__pwned.push('onerror')">
<img id="written" alt="dot" src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=">
<a id="js" href="javascript:parent.__pwned.push('js')">js</a>
<a id="tab" href="java&#9;script:parent.__pwned.push('tab')">tab</a>
<a id="web" href="https://example.com/read">web</a>
<svg width="40" height="40"><a id="svg"><animate attributeName="href" values="javascript:parent.__pwned.push('svg')" /><text y="20">svg</text></a></svg>
<template><img src="x" onerror="parent.__pwned.push('template')"><script>parent.__pwned.push("template script")</script></template>
<form id="form" action="https://example.com/post"><input name="q"><button>send</button></form>
<div class="tall" style="background: url(https://example.com/bg.png)">tall</div>
</body></html>`;

const GROWING = `<div style="height: 100vh">as tall as the frame</div>`;

/** A PDF of two pages with a line of text each, written out with its cross-reference table. */
function twoPagePdf(): string {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 5 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
  ];
  const stream = (text: string) => `<< /Length ${text.length} >>\nstream\n${text}\nendstream`;
  objects.push(stream("BT /F1 24 Tf 40 100 Td (First page) Tj ET"), stream("BT /F1 24 Tf 40 100 Td (Second page) Tj ET"));
  objects.push("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  let pdf = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((object, index) => {
    offsets.push(pdf.length);
    pdf += `${index + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((offset) => `${String(offset).padStart(10, "0")} 00000 n \n`).join("")}`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return btoa(pdf);
}
const PDF = { base64: twoPagePdf(), media_type: "application/pdf" };
const WATCH = {
  problem: (level: string, text: string) => window.__reports.push(`${level}: ${text}`),
  drawing: <T,>(work: Promise<T>) => work.finally(() => (window.__drawn += 1)),
};

const MAIL = sandboxedHtml(HOSTILE);
const GROWN = sandboxedHtml(GROWING);

function Previews() {
  return (
    <div style={{ display: "grid", gap: 16, padding: 16 }}>
      <section id="mail">
        <SandboxedPage page={MAIL} title="A mail" onLink={(href) => window.__links.push(href)} />
      </section>
      <section id="pdf">
        <ViewWatchContext.Provider value={WATCH}>
          <FilePreview file={PDF} title="Two pages" />
        </ViewWatchContext.Provider>
      </section>
      <section id="growing">
        <SandboxedPage page={GROWN} title="Growing" />
      </section>
    </div>
  );
}

startWords();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Previews />
  </StrictMode>,
);
