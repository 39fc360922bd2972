// A test page for sandboxed mail pages, web-page frames and file previews, served under the release policy.
import "../../src/styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { SandboxedPage, sandboxedHtml } from "../../src/kit/preview";
import { startWords } from "../../src/words";

declare global {
  interface Window {
    __pwned: string[];
    __links: string[];
    __violations: string[];
  }
}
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

const MAIL = sandboxedHtml(HOSTILE);
const GROWN = sandboxedHtml(GROWING);

function Previews() {
  return (
    <div style={{ display: "grid", gap: 16, padding: 16 }}>
      <section id="mail">
        <SandboxedPage page={MAIL} title="A mail" onLink={(href) => window.__links.push(href)} />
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
