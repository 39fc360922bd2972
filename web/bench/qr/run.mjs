// Encodes the longest text a QR code holds (2,331 bytes, version 40, level M) with the kit's encoder
// and with qrcode-generator in the same process, round by round in alternating order, and prints
// the median time of each; the last line is the kit's time over the library's.
// Run:  node bench/qr/run.mjs
import { fileURLToPath } from "node:url";
import qrcode from "qrcode-generator";
import { createServer } from "vite";

const ROUNDS = 15;
const REPEAT = 10;
const root = fileURLToPath(new URL("../..", import.meta.url));
const server = await createServer({ root, configFile: false, logLevel: "error", server: { middlewareMode: true, hmr: false }, appType: "custom" });
const { encodeQr } = await server.ssrLoadModule("/src/kit/qr/encode.ts");
await server.close();

let state = 7;
const text = Array.from({ length: 2331 }, () => {
  state = (state * 1103515245 + 12345) >>> 0;
  return String.fromCharCode(33 + ((state >>> 16) % 94));
}).join("");

const programs = {
  kit: () => {
    const symbol = encodeQr(text);
    if (symbol.version !== 40) throw new Error(`kit gave version ${symbol.version}`);
  },
  "qrcode-generator": () => {
    const code = qrcode(0, "M");
    code.addData(text, "Byte");
    code.make();
    if (code.getModuleCount() !== 177) throw new Error(`qrcode-generator gave ${code.getModuleCount()} modules`);
  },
};
const names = Object.keys(programs);
const times = Object.fromEntries(names.map((name) => [name, []]));
for (const name of names) programs[name](); // warm up
for (let round = 0; round < ROUNDS; round++) {
  const order = round % 2 === 0 ? names : [...names].reverse();
  for (const name of order) {
    const start = performance.now();
    for (let i = 0; i < REPEAT; i++) programs[name]();
    times[name].push((performance.now() - start) / REPEAT);
  }
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
for (const name of names) console.log(`${name}: ${median(times[name]).toFixed(2)} ms per symbol of 2,331 bytes (version 40)`);
console.log(`ratio: ${(median(times.kit) / median(times["qrcode-generator"])).toFixed(2)}`);
