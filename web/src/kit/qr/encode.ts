// QR code symbols (Model 2): byte mode over UTF-8, error correction level M, the smallest version.

/** Error-correction codewords per block at level M, by version (index 0 unused). */
const EC_PER_BLOCK = [
  0, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26, 26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28,
  28, 28, 28, 28, 28,
];
/** Blocks at level M, by version (index 0 unused). */
const BLOCKS = [
  0, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45,
  47, 49,
];

export const MOST_BYTES = 2331;

export interface QrSymbol {
  version: number;
  size: number;
  mask: number;
  /** size × size modules, row by row: 1 dark, 0 light. */
  modules: Uint8Array;
}

/** Codewords of a version: its data modules, eight to a codeword. */
function rawCodewords(version: number): number {
  let bits = (16 * version + 128) * version + 64;
  if (version >= 2) {
    const align = Math.floor(version / 7) + 2;
    bits -= (25 * align - 10) * align - 55;
    if (version >= 7) bits -= 36;
  }
  return Math.floor(bits / 8);
}

export function dataCodewords(version: number): number {
  return rawCodewords(version) - EC_PER_BLOCK[version] * BLOCKS[version];
}

function versionFor(bytes: number): number {
  for (let version = 1; version <= 40; version++) {
    if (4 + (version <= 9 ? 8 : 16) + 8 * bytes <= 8 * dataCodewords(version)) return version;
  }
  throw new RangeError(`${bytes} bytes is more than a QR code holds`);
}

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1.
const EXP = new Uint8Array(512);
const LOG = new Uint8Array(256);
{
  let x = 1;
  for (let i = 0; i < 255; i++) {
    EXP[i] = x;
    LOG[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= 0x11d;
  }
  for (let i = 255; i < 512; i++) EXP[i] = EXP[i - 255];
}

const generators = new Map<number, Uint8Array>();
/** The generator polynomial of a degree, highest coefficient (always 1) left out. */
function generator(degree: number): Uint8Array {
  let poly = generators.get(degree);
  if (poly) return poly;
  poly = new Uint8Array(degree);
  poly[degree - 1] = 1;
  let root = 1;
  for (let i = 0; i < degree; i++) {
    for (let j = 0; j < degree; j++) {
      poly[j] = poly[j] === 0 || root === 0 ? 0 : EXP[LOG[poly[j]] + LOG[root]];
      if (j + 1 < degree) poly[j] ^= poly[j + 1];
    }
    root = EXP[LOG[root] + 1];
  }
  generators.set(degree, poly);
  return poly;
}

function remainder(data: Uint8Array, degree: number): Uint8Array {
  const poly = generator(degree);
  const out = new Uint8Array(degree);
  for (const byte of data) {
    const factor = byte ^ out[0];
    out.copyWithin(0, 1);
    out[degree - 1] = 0;
    if (factor === 0) continue;
    const log = LOG[factor];
    for (let i = 0; i < degree; i++) if (poly[i] !== 0) out[i] ^= EXP[LOG[poly[i]] + log];
  }
  return out;
}

function codewords(bytes: Uint8Array, version: number): Uint8Array {
  const capacity = dataCodewords(version);
  const data = new Uint8Array(capacity);
  let bit = 0;
  const put = (value: number, length: number) => {
    for (let i = length - 1; i >= 0; i--, bit++) if ((value >>> i) & 1) data[bit >>> 3] |= 0x80 >>> (bit & 7);
  };
  put(0b0100, 4);
  put(bytes.length, version <= 9 ? 8 : 16);
  for (const byte of bytes) put(byte, 8);
  bit += Math.min(4, capacity * 8 - bit);
  let at = (bit + 7) >>> 3;
  for (let pad = 0xec; at < capacity; at++, pad ^= 0xec ^ 0x11) data[at] = pad;

  const blocks = BLOCKS[version];
  const ec = EC_PER_BLOCK[version];
  const raw = rawCodewords(version);
  const short = blocks - (raw % blocks);
  const shortLength = Math.floor(raw / blocks) - ec;
  const parts: Uint8Array[] = [];
  const checks: Uint8Array[] = [];
  for (let b = 0, from = 0; b < blocks; b++) {
    const length = shortLength + (b < short ? 0 : 1);
    const part = data.subarray(from, from + length);
    from += length;
    parts.push(part);
    checks.push(remainder(part, ec));
  }
  const out = new Uint8Array(raw);
  let k = 0;
  for (let i = 0; i <= shortLength; i++) for (let b = 0; b < blocks; b++) if (i < parts[b].length) out[k++] = parts[b][i];
  for (let i = 0; i < ec; i++) for (let b = 0; b < blocks; b++) out[k++] = checks[b][i];
  return out;
}

function alignmentCentres(version: number, size: number): number[] {
  if (version === 1) return [];
  const count = Math.floor(version / 7) + 2;
  const step = version === 32 ? 26 : Math.ceil((version * 4 + 4) / (count * 2 - 2)) * 2;
  const centres = [6];
  for (let at = size - 7; centres.length < count; at -= step) centres.splice(1, 0, at);
  return centres;
}

class Grid {
  readonly modules: Uint8Array;
  readonly fixed: Uint8Array;
  constructor(readonly size: number) {
    this.modules = new Uint8Array(size * size);
    this.fixed = new Uint8Array(size * size);
  }
  set(x: number, y: number, dark: boolean) {
    const at = y * this.size + x;
    this.modules[at] = dark ? 1 : 0;
    this.fixed[at] = 1;
  }
}

function drawFunctionPatterns(grid: Grid, version: number) {
  const { size } = grid;
  for (let i = 0; i < size; i++) {
    grid.set(6, i, i % 2 === 0);
    grid.set(i, 6, i % 2 === 0);
  }
  for (const [cx, cy] of [
    [3, 3],
    [size - 4, 3],
    [3, size - 4],
  ]) {
    for (let dy = -4; dy <= 4; dy++) {
      for (let dx = -4; dx <= 4; dx++) {
        const x = cx + dx;
        const y = cy + dy;
        if (x < 0 || y < 0 || x >= size || y >= size) continue;
        const ring = Math.max(Math.abs(dx), Math.abs(dy));
        grid.set(x, y, ring !== 2 && ring !== 4);
      }
    }
  }
  const centres = alignmentCentres(version, size);
  const last = centres.length - 1;
  for (let i = 0; i <= last; i++) {
    for (let j = 0; j <= last; j++) {
      if ((i === 0 && j === 0) || (i === 0 && j === last) || (i === last && j === 0)) continue;
      for (let dy = -2; dy <= 2; dy++) {
        for (let dx = -2; dx <= 2; dx++) grid.set(centres[i] + dx, centres[j] + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
      }
    }
  }
  // Reserve the format areas now; their bits are drawn per mask.
  drawFormat(grid, 0);
  if (version >= 7) {
    let rem = version;
    for (let i = 0; i < 12; i++) rem = (rem << 1) ^ ((rem >>> 11) * 0x1f25);
    const bits = (version << 12) | rem;
    for (let i = 0; i < 18; i++) {
      const dark = ((bits >>> i) & 1) === 1;
      const a = size - 11 + (i % 3);
      const b = Math.floor(i / 3);
      grid.set(a, b, dark);
      grid.set(b, a, dark);
    }
  }
}

function drawFormat(grid: Grid, mask: number) {
  const { size } = grid;
  // Level M is 00 in the format's two level bits.
  const data = mask;
  let rem = data;
  for (let i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >>> 9) * 0x537);
  const bits = ((data << 10) | rem) ^ 0x5412;
  const bit = (i: number) => ((bits >>> i) & 1) === 1;
  for (let i = 0; i <= 5; i++) grid.set(8, i, bit(i));
  grid.set(8, 7, bit(6));
  grid.set(8, 8, bit(7));
  grid.set(7, 8, bit(8));
  for (let i = 9; i < 15; i++) grid.set(14 - i, 8, bit(i));
  for (let i = 0; i < 8; i++) grid.set(size - 1 - i, 8, bit(i));
  for (let i = 8; i < 15; i++) grid.set(8, size - 15 + i, bit(i));
  grid.set(8, size - 8, true);
}

function placeCodewords(grid: Grid, words: Uint8Array) {
  const { size, modules, fixed } = grid;
  const total = words.length * 8;
  let bit = 0;
  for (let right = size - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5;
    const upward = ((right + 1) & 2) === 0;
    for (let step = 0; step < size; step++) {
      const y = upward ? size - 1 - step : step;
      for (let j = 0; j < 2; j++) {
        const at = y * size + right - j;
        if (fixed[at]) continue;
        if (bit < total) modules[at] = (words[bit >>> 3] >>> (7 - (bit & 7))) & 1;
        bit++;
      }
    }
  }
}

const MASKS: ((i: number, j: number) => boolean)[] = [
  (i, j) => (i + j) % 2 === 0,
  (i) => i % 2 === 0,
  (_i, j) => j % 3 === 0,
  (i, j) => (i + j) % 3 === 0,
  (i, j) => (Math.floor(i / 2) + Math.floor(j / 3)) % 2 === 0,
  (i, j) => ((i * j) % 2) + ((i * j) % 3) === 0,
  (i, j) => (((i * j) % 2) + ((i * j) % 3)) % 2 === 0,
  (i, j) => (((i + j) % 2) + ((i * j) % 3)) % 2 === 0,
];

const maskPatterns = new Map<string, Uint8Array>();
/** The modules a mask flips: its pattern over the non-function modules. */
function maskPattern(grid: Grid, mask: number, version: number): Uint8Array {
  const key = `${version}:${mask}`;
  let pattern = maskPatterns.get(key);
  if (pattern) return pattern;
  const { size, fixed } = grid;
  pattern = new Uint8Array(size * size);
  const test = MASKS[mask];
  for (let i = 0; i < size; i++) for (let j = 0; j < size; j++) if (!fixed[i * size + j] && test(i, j)) pattern[i * size + j] = 1;
  maskPatterns.set(key, pattern);
  return pattern;
}

function applyMask(modules: Uint8Array, pattern: Uint8Array) {
  for (let k = 0; k < modules.length; k++) modules[k] ^= pattern[k];
}

const FINDER = 0b10111010000;
const FINDER_BACK = 0b00001011101;

/** Scores one line (a row or a column) read through `at`. */
function linePenalty(modules: Uint8Array, start: number, stride: number, size: number): number {
  let score = 0;
  let run = 0;
  let colour = -1;
  let window = 0;
  for (let k = 0, at = start; k < size; k++, at += stride) {
    const m = modules[at];
    if (m === colour) run++;
    else {
      if (run >= 5) score += run - 2;
      colour = m;
      run = 1;
    }
    window = ((window << 1) | m) & 0x7ff;
    if (k >= 10 && (window === FINDER || window === FINDER_BACK)) score += 40;
  }
  if (run >= 5) score += run - 2;
  return score;
}

export function penalty(modules: Uint8Array, size: number): number {
  let score = 0;
  for (let i = 0; i < size; i++) {
    score += linePenalty(modules, i * size, 1, size);
    score += linePenalty(modules, i, size, size);
  }
  for (let y = 0; y + 1 < size; y++) {
    for (let x = 0, at = y * size; x + 1 < size; x++, at++) {
      const m = modules[at];
      if (m === modules[at + 1] && m === modules[at + size] && m === modules[at + size + 1]) score += 3;
    }
  }
  let dark = 0;
  for (let k = 0; k < modules.length; k++) dark += modules[k];
  const total = size * size;
  score += (Math.ceil(Math.abs(20 * dark - 10 * total) / total) - 1) * 10;
  return score;
}

const encoder = new TextEncoder();

/** The symbol of a text. Throws a range error when the text is longer than a QR code holds. */
export function encodeQr(text: string): QrSymbol {
  const bytes = encoder.encode(text);
  const version = versionFor(bytes.length);
  const size = version * 4 + 17;
  const grid = new Grid(size);
  drawFunctionPatterns(grid, version);
  placeCodewords(grid, codewords(bytes, version));
  let best = 0;
  let least = Infinity;
  for (let mask = 0; mask < 8; mask++) {
    const pattern = maskPattern(grid, mask, version);
    applyMask(grid.modules, pattern);
    drawFormat(grid, mask);
    const score = penalty(grid.modules, size);
    // Strictly less: on equal penalties the lower mask stays.
    if (score < least) {
      least = score;
      best = mask;
    }
    applyMask(grid.modules, pattern);
  }
  applyMask(grid.modules, maskPattern(grid, best, version));
  drawFormat(grid, best);
  return { version, size, mask: best, modules: grid.modules };
}

/** Path data with one rectangle per horizontal run of dark modules, shifted by the quiet zone. */
export function qrPath(symbol: QrSymbol, quiet = 4): string {
  const { size, modules } = symbol;
  const parts: string[] = [];
  for (let y = 0; y < size; y++) {
    let x = 0;
    while (x < size) {
      if (!modules[y * size + x]) {
        x++;
        continue;
      }
      const from = x;
      while (x < size && modules[y * size + x]) x++;
      const n = x - from;
      parts.push(`M${from + quiet} ${y + quiet}h${n}v1h-${n}z`);
    }
  }
  return parts.join("");
}
