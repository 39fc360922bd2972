// A small WebDriver client for WebKitGTK's driver driving MiniBrowser under its own Xvfb.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { existsSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PATIENCE_MS } from "./patience.mjs";
import { untilSettled } from "./settled.mjs";

export const DRIVER = "/usr/bin/WebKitWebDriver";
export const MINIBROWSER = ["/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", "/usr/libexec/webkit2gtk-4.1/MiniBrowser"].find(existsSync);

export function webkitMissing() {
  if (!existsSync(DRIVER)) return "WebKitWebDriver is not installed (webkit2gtk-driver)";
  if (!MINIBROWSER) return "MiniBrowser of WebKitGTK 4.1 is not installed";
  if (!process.env.DISPLAY && !existsSync("/usr/bin/xvfb-run")) return "no display and no xvfb-run";
  return null;
}

function freePort() {
  return new Promise((resolve) => {
    const probe = createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// xvfb-run leaves its folder behind when it is ended by a signal, so the group gets a scratch
// folder of its own (TMPDIR), removed once the group is gone.
const stopGroup = async (child, scratch) => {
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    // Already gone.
  }
  if (child.exitCode === null && child.signalCode === null) {
    const patience = new AbortController();
    const timer = setTimeout(() => patience.abort(), PATIENCE_MS);
    await once(child, "exit", { signal: patience.signal }).catch(() => undefined);
    clearTimeout(timer);
  }
  rmSync(scratch, { recursive: true, force: true });
};

// Whether a process of this group listens on the port. Suites run side by side, each choosing a
// free port: two may choose the same one, and then the driver that comes second cannot take it and
// the other suite's driver answers in its place.
function groupListensOn(group, port) {
  const listening = new Set();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text;
    try {
      text = readFileSync(table, "utf8");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length > 9 && fields[3] === "0A" && parseInt(fields[1].split(":")[1], 16) === port) listening.add(`socket:[${fields[9]}]`);
    }
  }
  if (listening.size === 0) return false;
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[2]) !== group) continue;
      for (const fd of readdirSync(`/proc/${pid}/fd`)) if (listening.has(readlinkSync(`/proc/${pid}/fd/${fd}`))) return true;
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return false;
}

// A driver of this suite's own, answering on a port that it holds.
async function ownDriver() {
  const deadline = Date.now() + PATIENCE_MS;
  for (;;) {
    const port = await freePort();
    const command = process.env.DISPLAY ? [DRIVER, `--port=${port}`] : ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", DRIVER, `--port=${port}`];
    // Its own process group, so stopping it ends Xvfb and the browser too.
    const scratch = mkdtempSync(join(tmpdir(), "wd-"));
    const child = spawn(command[0], command.slice(1), { stdio: "ignore", detached: true, env: { ...process.env, TMPDIR: scratch } });
    const base = `http://127.0.0.1:${port}`;
    for (;;) {
      const ready = await fetch(`${base}/status`).then(
        (response) => response.ok,
        () => false,
      );
      if (ready && groupListensOn(child.pid, port)) return { child, scratch, base };
      if (Date.now() > deadline) {
        await stopGroup(child, scratch);
        throw new Error(`the WebDriver at ${base} did not answer within ${PATIENCE_MS} ms`);
      }
      // Another's driver on the port, or ours gone: a new port.
      if (ready || child.exitCode !== null) {
        await stopGroup(child, scratch);
        break;
      }
      await sleep(100);
    }
  }
}

export async function startDriver() {
  const { child, scratch, base } = await ownDriver();
  const send = async (method, path, body) => {
    const response = await fetch(`${base}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  };
  const session = await send("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } } },
  });
  const at = `/session/${session.sessionId}`;
  const run = (script, ...args) => send("POST", `${at}/execute/sync`, { script, args });
  return {
    go: (url) => send("POST", `${at}/url`, { url }),
    run,
    /** Waits until the page is at rest (settled.mjs) before its colours, boxes or pixels are read. */
    settle: (options) => untilSettled(run, options),
    /** Real input through WebDriver actions (pointer and key sources), then released. */
    async act(actions) {
      await send("POST", `${at}/actions`, { actions });
      await send("DELETE", `${at}/actions`).catch(() => undefined);
    },
    async until(script, timeoutMs = PATIENCE_MS) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        if (await run(script)) return;
        if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
        await sleep(100);
      }
    },
    async stop() {
      await send("DELETE", at).catch(() => undefined);
      await stopGroup(child, scratch);
    },
  };
}
