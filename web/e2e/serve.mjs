// Serves a built page the way the shell does: the release content security policy with the
// scripts' hashes as a response header, the files as they are, 404 for anything else.
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
};

const hashSource = (bytes) => `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;

/** The hashes of the built scripts, and of the inline scripts of index.html (the first entry). */
export function scriptHashes(dir) {
  const assets = join(dir, "assets");
  const files = readdirSync(assets)
    .filter((name) => name.endsWith(".js"))
    .sort((a, b) => (a.startsWith("pdfPages") ? -1 : b.startsWith("pdfPages") ? 1 : a.localeCompare(b)))
    .map((name) => hashSource(readFileSync(join(assets, name))));
  let html = "";
  try {
    html = readFileSync(join(dir, "index.html"), "utf8");
  } catch {
    // a folder without a document: its scripts only
  }
  const inline = [...html.matchAll(/<script(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/gi)].map((m) => hashSource(Buffer.from(m[1], "utf8")));
  return [...inline, ...files];
}

export function releasePolicy(dir) {
  return [
    "default-src 'self'",
    `script-src 'self' blob: ${scriptHashes(dir).join(" ")}`,
    "img-src 'self' blob: data:",
    "frame-src 'self' https: http://127.0.0.1:*",
    "connect-src ipc: http://ipc.localhost",
  ].join("; ");
}

const STAND_IN = "/__stand-in-bridge.js";

/**
 * Starts a server for a built folder on a free loopback port; resolves to its address and a stop
 * function. With `standIn`, index.html loads the stand-in bridge as a same-origin script before
 * the page's own, for browsers that cannot inject a script before the page loads.
 */
export function serve(dir, { standIn = false } = {}) {
  const policy = releasePolicy(dir);
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
    if (standIn && path === STAND_IN) {
      response.writeHead(200, { "content-type": TYPES[".js"] }).end(readFileSync(new URL("./stand-in-bridge.js", import.meta.url)));
      return;
    }
    const file = normalize(join(dir, path === "/" ? "index.html" : path));
    let body;
    try {
      if (!file.startsWith(dir) || !statSync(file).isFile()) throw new Error("not a file");
      body = readFileSync(file);
    } catch {
      response.writeHead(404).end();
      return;
    }
    if (standIn && file.endsWith(".html")) body = Buffer.from(body.toString("utf8").replace("<head>", `<head>\n    <script src="${STAND_IN}"></script>`));
    const headers = { "content-type": TYPES[extname(file)] ?? "application/octet-stream" };
    if (file.endsWith(".html")) headers["content-security-policy"] = policy;
    response.writeHead(200, headers).end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, policy, stop: () => new Promise((done) => server.close(done)) });
    });
  });
}
