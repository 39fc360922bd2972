// The real shell (build/bin/tovra-desktop, or TOVRA_SHELL_BIN) with the stand-in engine beside
// it in a fresh home, driven through the shell's test control socket and the stand-in's own.
// One shell at a time on a session bus: the app is one instance per bus, so a second one started
// beside it hands over to the first (test:shell runs the files one after another).
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { newAppLayout } from "../modules/fixtures.mjs";
import { PATIENCE_MS } from "../patience.mjs";
import { untilSettled } from "../settled.mjs";

const bin = process.env.TOVRA_SHELL_BIN ?? fileURLToPath(new URL("../../../build/bin", import.meta.url));
const shellPath = join(bin, "tovra-desktop");
export const missing = !existsSync(shellPath) || !existsSync(join(bin, "Tovra")) ? `no shell at ${shellPath}` : false;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export async function eventually(check, what) {
  const end = Date.now() + PATIENCE_MS;
  for (;;) {
    const value = await check().catch(() => undefined);
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting: ${what}`);
    await pause(100);
  }
}

/** One JSON request per line on the shell's control socket, one reply line each. */
export class Control {
  constructor(socket) {
    this.socket = socket;
    this.buffer = "";
    this.waiting = [];
    socket.setEncoding("utf8");
    socket.on("data", (chunk) => {
      this.buffer += chunk;
      let end;
      while ((end = this.buffer.indexOf("\n")) >= 0) {
        const line = this.buffer.slice(0, end);
        this.buffer = this.buffer.slice(end + 1);
        this.waiting.shift()?.resolve(JSON.parse(line));
      }
    });
    socket.on("close", () => {
      for (const entry of this.waiting.splice(0)) entry.reject(new Error("the control socket closed"));
    });
  }
  static connect(path) {
    return new Promise((resolve, reject) => {
      const socket = net.createConnection(path);
      socket.once("connect", () => resolve(new Control(socket)));
      socket.once("error", reject);
    });
  }
  request(body) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      this.socket.write(`${JSON.stringify(body)}\n`);
    });
  }
  async eval(body) {
    const reply = await this.request({ op: "eval", body });
    if (!reply.ok) throw new Error(reply.error);
    return reply.value;
  }
}

/**
 * The shell with the stand-in beside it in a fresh home; `config` becomes the stand-in's
 * standin.json, recording what it hears. `dark` has the desktop prefer dark (its own GTK settings, in its own config folder);
 * `env` adds to the environment of the shell and of the stand-in it starts.
 */
export async function startShell(config, { dark = false, env: extra = {} } = {}) {
  const folder = mkdtempSync("/tmp/tshell-");
  const home = join(folder, "data", "tovra-app");
  mkdirSync(home, { recursive: true, mode: 0o700 });
  // The checks read what the stand-in records.
  writeFileSync(join(home, "standin.json"), JSON.stringify({ record: true, ...config }));
  const gtk = join(folder, "config", "gtk-3.0");
  mkdirSync(gtk, { recursive: true });
  writeFileSync(join(gtk, "settings.ini"), `[Settings]\ngtk-application-prefer-dark-theme=${dark ? 1 : 0}\n`);
  const env = {
    ...process.env,
    XDG_DATA_HOME: join(folder, "data"),
    XDG_CONFIG_HOME: join(folder, "config"),
    TOVRA_TEST_CONTROL: join(folder, "control.sock"),
    ...extra,
  };
  const shell = spawn(shellPath, [], { env, stdio: ["ignore", "inherit", "inherit"] });
  const control = await eventually(() => Control.connect(join(folder, "control.sock")), "the shell's control socket");
  await eventually(async () => (await control.eval("return location.href + ' ' + document.readyState;")) === "tovra-app://app/index.html complete", "the app's page");
  let engine = null;
  let shots = 1000;
  return {
    folder,
    home,
    control,
    /** One command on the stand-in's control socket. */
    async engine(command) {
      engine ??= await eventually(() => Control.connect(join(home, "standin-control.sock")), "the stand-in's control socket");
      return engine.request(command);
    },
    /** Waits until the page is at rest (settled.mjs) before its colours, boxes or pixels are read. */
    settle: (options) => untilSettled((body) => control.eval(body), options),
    /** A picture of the main window through the engine's "capture" role, as a PNG file, once the page is at rest. */
    async shot(file) {
      await this.settle();
      const id = ++shots;
      const answered = () => this.requests().find((entry) => entry.method === "shell.answer" && entry.params?.id === id);
      await eventually(async () => (await this.engine({ subscribers: { method: "shell.attach", match: { role: "capture" } } })).count === 1, "the capture role");
      await this.engine({ push: { method: "shell.attach", match: { role: "capture" }, params: { id, kind: "shot", file } } });
      const answer = await eventually(() => Promise.resolve(answered()), "the window's picture");
      if (answer.params.problem) throw new Error(answer.params.problem);
      // Kept for people to look at, when asked for.
      if (process.env.TOVRA_SHELL_SHOTS) {
        mkdirSync(process.env.TOVRA_SHELL_SHOTS, { recursive: true });
        copyFileSync(file, join(process.env.TOVRA_SHELL_SHOTS, file.split("/").pop()));
      }
      return file;
    },
    requests: () =>
      existsSync(join(home, "standin-requests.jsonl"))
        ? readFileSync(join(home, "standin-requests.jsonl"), "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line))
        : [],
    async stop() {
      control.socket.destroy();
      engine?.socket.destroy();
      if (shell.exitCode === null) {
        const ended = new Promise((resolve) => shell.once("exit", resolve));
        shell.kill("SIGTERM");
        let timer;
        await Promise.race([ended, new Promise((resolve) => (timer = setTimeout(resolve, PATIENCE_MS)))]);
        clearTimeout(timer);
        if (shell.exitCode === null) shell.kill("SIGKILL");
      }
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// A builder module whose view shows the builder's draft.
const builderCode = `
import { jsx } from "tovra-host:react/jsx-runtime";
import { useShared } from "tovra-host:@tovra/module-sdk";
export default function Chat() {
  const [draft] = useShared("builder.draft", "");
  return jsx("pre", { className: "draft", children: draft || "Builder" });
}`;
/** A new app: a builder module and a layout with a target and the builder's hidden block. */
export const newApp = {
  rules: {
    "modules.subscribe": { result: { modules: [{ id: "builder", build: { name: "Builder", views: { chat: { title: "Builder", hash: "b1", provides: ["builder"], code: builderCode } } }, issues: [], missingConnectors: [], keeps: {} }] } },
    "layouts.subscribe": { result: { layouts: { main: newAppLayout }, problems: {} } },
    "builder.subscribe": { result: { underConstruction: [], built: false } },
  },
};
